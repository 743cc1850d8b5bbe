/*
 * POSIX side of the crash handler: _Exit skips exit handlers and destructors and keeps only the
 * code's low byte, and SIGABRT is reported as a crash.
 */
#include <csignal>
#include <cstdlib>

#include "agent/crash_platform.hpp"
#include "veilmark/core/agent/crash_handler.hpp"

namespace veilmark::crash_detail {

void end_process_now(std::uint32_t exit_code) { std::_Exit(static_cast<int>(exit_code & 0xFF)); }

void install_platform_crash_handlers() {
    std::signal(SIGABRT, [](int) { report_crash_and_end("abort", "abort", kCrashExitCode); });
}

}  // namespace veilmark::crash_detail
