// The platform half of the crash handler.
#pragma once

#include <cstdint>
#include <string_view>

namespace veilmark::crash_detail {

// Ends the process at once with the exit code; nothing else runs.
[[noreturn]] void end_process_now(std::uint32_t exit_code);

// Installs the platform's own last-chance handlers (unhandled exceptions,
// fatal signals).
void install_platform_crash_handlers();

// Writes the crash line once per process and ends it. A crash while the
// line is being written (a second thread, or the logger itself) ends the
// process without writing again.
[[noreturn]] void report_crash_and_end(std::string_view payload, std::string_view place, std::uint32_t exit_code);

}  // namespace veilmark::crash_detail
