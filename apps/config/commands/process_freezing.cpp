/*
 * Suspends or resumes a list of process ids through a ProcessFreezingPort, so the system calls can
 * be swapped out. apply_pids takes one snapshot and lets pid_action_targets pick the targets from
 * it. It then sends each id either to the pssuspend tool or to the port's suspend and resume
 * calls, and counts the failures. pid_action_failure_text turns that count into the localized
 * message.
 */
#include "commands/process_freezing.hpp"

#include <system_error>

#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

bool pssuspend_present(const std::filesystem::path& folder) {
    std::error_code error;
    // An error while checking counts as absent, so the native calls are used.
    return std::filesystem::exists(folder / kPssuspendFileName, error) && !error;
}

std::string pid_action_failure_text(PidAction action, std::size_t failed, std::size_t total) {
    const std::string failed_text = std::to_string(failed);
    const std::string total_text = std::to_string(total);
    return fill_text_args(action == PidAction::Freeze ? text_id::freeze_failed : text_id::resume_failed,
                          {{"failed", failed_text}, {"total", total_text}});
}

Answer apply_pids(const ProcessFreezingPort& port, std::span<const std::uint32_t> pids, bool enhanced,
                  std::string_view scope, PidAction action) {
    // A missing tool falls back to the native calls silently.
    const bool use_tool = enhanced && port.pssuspend_present(port.program_dir);
    const ProcessSnapshot snapshot = port.snapshot();
    const std::vector<std::uint32_t> targets =
        pid_action_targets(pids, scope, snapshot, action, port.own_pid, port.start_time);

    std::size_t failed = 0;
    for (const std::uint32_t pid : targets) {
        if (pid == 0) continue;
        std::expected<void, EffectError> done;
        // The tool takes the id as text; resuming adds "-r" before it.
        const std::string id = std::to_string(pid);
        if (use_tool)
            done = action == PidAction::Freeze ? port.run_pssuspend(port.program_dir, {id})
                                               : port.run_pssuspend(port.program_dir, {"-r", id});
        else
            done = action == PidAction::Freeze ? port.suspend(pid) : port.resume(pid);
        if (!done) ++failed;
    }
    if (failed == 0) return json::Value(nullptr);
    // The total is the full target list, zeros included, so it can exceed the number of ids
    // actually tried.
    return std::unexpected(pid_action_failure_text(action, failed, targets.size()));
}

}  // namespace veilmark::config
