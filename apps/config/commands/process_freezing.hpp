// freeze_pids, resume_pids and pssuspend_available: the window recovery tool
// suspends and resumes processes itself, without core, through the native
// calls or, when asked for and present, the outside tool pssuspend64.exe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/freeze_targets.hpp"
#include "veilmark/core/effects/effect_error.hpp"
#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark::config {

// What the commands need from the system.
struct ProcessFreezingPort {
    // One process snapshot; empty when it cannot be taken.
    std::function<ProcessSnapshot()> snapshot;
    ProcessStartTime start_time;
    std::uint32_t own_pid = 0;
    // Where pssuspend64.exe is looked for: the program folder.
    std::filesystem::path program_dir;
    std::function<bool(const std::filesystem::path& folder)> pssuspend_present;
    // The tool from that folder with "-accepteula", "-nobanner" and the arguments.
    std::function<std::expected<void, EffectError>(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& arguments)>
        run_pssuspend;
    std::function<std::expected<void, EffectError>(std::uint32_t pid)> suspend;
    std::function<std::expected<void, EffectError>(std::uint32_t pid)> resume;
};

// Whether the folder holds an entry named pssuspend64.exe (its metadata can
// be read), whatever its kind.
bool pssuspend_present(const std::filesystem::path& folder);

// Suspends or resumes every target of pid_action_targets in order (id 0
// skipped), through the tool when `enhanced` and the tool is present, else
// through the native calls, never one after the other. Null when nothing
// failed; else the "freeze failed" or "resume failed" text with {failed}
// and {total} (the number of targets, zeros included).
Answer apply_pids(const ProcessFreezingPort& port, std::span<const std::uint32_t> pids, bool enhanced,
                  std::string_view scope, PidAction action);

// The text of `failed` failures out of `total` targets, in the current language.
std::string pid_action_failure_text(PidAction action, std::size_t failed, std::size_t total);

}  // namespace veilmark::config
