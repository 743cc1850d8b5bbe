// core's crash handler: a crash of any thread writes one error line with
// what happened and where, then ends the process with a non-zero exit code
// (the platform's own handling could end it with 0 or leave it hanging on a
// dialog, and a crash must never look like a clean end).
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace veilmark {

// The payload text when a crash carries none.
inline constexpr std::string_view kUnknownPanicPayload = "未知 panic 载荷";
// The exit code of a crash that has no code of its own.
inline constexpr std::uint32_t kCrashExitCode = 70;

// "程序发生崩溃 (panic): {payload} @ {place}"
std::string crash_log_text(std::string_view payload, std::string_view place);

// "file:line:column" of a source location.
std::string source_place(const std::source_location& location);

// The exit code a crash with this system code ends with: the code itself
// when it stays non-zero in the 8 bits that some hosts keep, otherwise
// kCrashExitCode.
std::uint32_t crash_exit_code(std::uint32_t system_code);

// Installs the handler for the whole process (unhandled exceptions of every
// thread, std::terminate, abort). Call once, after logging is set up.
void install_crash_handler();

// A failure the program cannot go on from (a thread it needs cannot be
// started): logged like a crash with the message and the caller's place,
// then the process ends with kCrashExitCode.
[[noreturn]] void fatal_crash(std::string_view message,
                              const std::source_location& location = std::source_location::current());

}  // namespace veilmark
