// Starting other programs: always by a full path, never through the search
// path, with arguments quoted so that the program reads them back as given.
// Windows only.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veilmark/common/os_error.hpp"

namespace veilmark {

// The full path of a program in the system folder, such as
// C:\Windows\System32\schtasks.exe; none when the folder cannot be read.
std::optional<std::filesystem::path> system_program_path(std::wstring_view file_name);

// The running executable's full path as the system reports it (it may hold
// unpaired surrogates); none when it cannot be read.
std::optional<std::wstring> own_executable_path();

// Runs the program without a window and without standard input, its output
// read and dropped, and waits up to `limit` for it to end; its exit code, or
// the OS error when it could not be started (or waited for). One still
// running at the limit is ended, and the error's code is WAIT_TIMEOUT (258).
std::expected<DWORD, OsError> run_hidden_and_wait(const std::filesystem::path& program,
                                                  std::span<const std::string> arguments,
                                                  std::chrono::milliseconds limit);

// Starts the program and lets it run; no handle of it is kept.
std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                            std::span<const std::string> arguments);

}  // namespace veilmark
