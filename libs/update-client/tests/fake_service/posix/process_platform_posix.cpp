#include "../process_platform.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace veilmark::fake_service {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void exit_on_fault() {}

void wait_for_process_end(std::uint32_t pid) {
    const auto watched = static_cast<pid_t>(pid);
    const bool is_parent = getppid() == watched;
    for (;;) {
        // A parent that ends hands this process to another one (its zombie
        // still answers kill); any other process is gone at ESRCH.
        if (is_parent && getppid() != watched) return;
        if (kill(watched, 0) != 0 && errno == ESRCH) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace veilmark::fake_service
