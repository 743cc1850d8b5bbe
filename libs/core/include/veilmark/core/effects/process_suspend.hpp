// Suspending and resuming a whole process: the native calls, or the outside
// tool pssuspend64.exe from the program folder. Callable without the effects
// worker (the settings program freezes and resumes processes too).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "veilmark/core/effects/effect_error.hpp"

namespace veilmark {

// Whether the folder holds the tool as a regular file.
bool pssuspend_present(const std::filesystem::path& folder);

// Runs the tool by its full path in the folder (never through the search
// path) with "-accepteula", "-nobanner" and the arguments, without a console
// window, and waits for it up to `limit`; past that the tool is ended and
// the error says so (`timed_out`). Exit code 0 is success.
std::expected<void, EffectError> run_pssuspend(const std::filesystem::path& folder,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit = kPssuspendTimeLimit);

// NtSuspendProcess / NtResumeProcess on the process (looked up in ntdll once
// per run).
std::expected<void, EffectError> nt_suspend_process(std::uint32_t pid);
std::expected<void, EffectError> nt_resume_process(std::uint32_t pid);

}  // namespace veilmark
