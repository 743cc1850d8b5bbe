// Crashes after installing core's crash handler, so that a test can read
// the crash line and the exit code.
//
//   crash_helper <log folder> access | throw | fatal
#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <thread>

#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/log/log.hpp"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    veilmark::init_log_dir(argv[1], 0);
    veilmark::install_crash_handler();
    const std::wstring mode = argv[2];
    if (mode == L"access") {
        // On another thread: the handler covers every thread.
        std::thread([] {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }).join();
    } else if (mode == L"throw") {
        std::thread([] { throw std::runtime_error("kaputt"); }).join();
    } else if (mode == L"fatal") {
        veilmark::fatal_crash("无法启动 IPC 线程");
    }
    return 0;
}
