/*
 * Builds the crash texts: the logged crash line, a file:line:column place, and the exit code to
 * end with.
 */
#include "agent/text_format.hpp"

#include "veilmark/core/agent/crash_handler.hpp"

namespace veilmark {

std::string crash_log_text(std::string_view payload, std::string_view place) {
    return format_text("程序发生崩溃 (panic): {} @ {}", payload, place);
}

std::string source_place(const std::source_location& location) {
    return format_text("{}:{}:{}", location.file_name(), location.line(), location.column());
}

std::uint32_t crash_exit_code(std::uint32_t system_code) {
    // A code whose low byte is zero, such as 0x100, is replaced by the crash code.
    return (system_code & 0xFFu) != 0 ? system_code : kCrashExitCode;
}

}  // namespace veilmark
