// A program whose one blocking command throws: the program must stop with
// the crash exit code and the fatal message, never answer the call.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "commands/dispatcher.hpp"
#include "shell/pools.hpp"
#include "veilmark/core/agent/crash_handler.hpp"

int main() {
    using namespace veilmark::config;
    veilmark::install_crash_handler();
    WorkerPool blocking(blocking_pool_limits());
    Dispatcher dispatcher([](auto job) { job(); }, [&](auto job) { blocking.submit(std::move(job)); });
    dispatcher.install("list_windows", [](const CommandArgs&) -> Answer { throw std::runtime_error("body broke"); });
    dispatcher.invoke("list_windows", veilmark::json::make_object(), Reply([](Answer) {
                          std::puts("ANSWERED");
                          std::fflush(stdout);
                      }));
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
}
