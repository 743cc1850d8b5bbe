// Running a program to its end with its output captured. Windows only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "veilmark/common/os_error.hpp"

namespace veilmark {

// What a program that ran to its end left behind.
struct ChildRun {
    std::uint32_t exit_code = 0;
    std::string output;        // standard output, as written
    std::string error_output;  // standard error, as written
};

// Why a program did not run to its end.
struct ChildRunFailure {
    enum class Kind {
        System,    // it could not be started or waited for: `os`
        TimedOut,  // it ran past the time limit and was ended
    };
    Kind kind = Kind::System;
    OsError os;
};

// Starts `program` with `command_line` (its first word included) and no
// window. It inherits its two output pipes and nothing else; it has no
// standard input. Waits up to `limit` for it to end; one still running then,
// or one whose wait fails, is ended. Both streams are read on threads of
// their own, so a program filling one never blocks; the reads end with the
// program, or half a second after it (a program it started may have
// inherited the pipes and hold them open), so the whole run is bounded.
std::expected<ChildRun, ChildRunFailure> run_capturing_output(const std::filesystem::path& program,
                                                              std::wstring command_line,
                                                              std::chrono::milliseconds limit);

}  // namespace veilmark
