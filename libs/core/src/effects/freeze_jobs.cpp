// Freeze and unfreeze jobs, and emptying the working set.
#include <algorithm>
#include <limits>
#include <string>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace {

// Builds the "(pid=N)" suffix that the log lines end with; for example, pid 42 gives "(pid=42)".
std::string pid_part(std::uint32_t pid) { return "(pid=" + std::to_string(pid) + ")"; }

}  // namespace

// Only ever moves the deadline earlier: the loop stores `wanted` only while it is below the stored
// count, and a later time is ignored. A failed compare-exchange reloads `current`, so if another
// thread set an earlier deadline meanwhile, the loop ends and that earlier one stands. A stored
// count of rep max is the "no deadline" value that run_limit and passed test for.
void ToolDeadline::set(std::chrono::steady_clock::time_point at) {
    const auto wanted = at.time_since_epoch().count();
    auto current = at_.load();
    while (wanted < current && !at_.compare_exchange_weak(current, wanted)) {
    }
}

namespace {

// Rounds the time left up to whole milliseconds and clamps it at zero, so 1.2 ms left gives 2 ms
// and a deadline already gone gives 0 rather than a negative limit.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds::zero());
}

}  // namespace

// Gives the limit for one tool run: the smallest of kPssuspendTimeLimit, the time left to the stop
// deadline (when one is set) and the time left to the job's own deadline. A result of zero means
// no time is left, which resume_process checks before it runs the tool.
std::chrono::milliseconds ToolDeadline::run_limit(
    std::optional<std::chrono::steady_clock::time_point> job_deadline) const {
    std::chrono::milliseconds limit = kPssuspendTimeLimit;
    const auto at = at_.load();
    if (at != std::numeric_limits<std::chrono::steady_clock::rep>::max())
        limit = std::min(limit, time_left(std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at))));
    if (job_deadline) limit = std::min(limit, time_left(*job_deadline));
    return limit;
}

// True only when a deadline is set and the clock has reached it; with no deadline set it stays
// false.
bool ToolDeadline::passed() const {
    const auto at = at_.load();
    return at != std::numeric_limits<std::chrono::steady_clock::rep>::max() &&
           std::chrono::steady_clock::now().time_since_epoch().count() >= at;
}

// UnfreezeFailures is a mutex-guarded set of pids whose resume failed: unfreeze adds on failure
// and removes on success. pids() returns a copy, so callers can iterate it without holding the
// lock.
void UnfreezeFailures::add(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    pids_.insert(pid);
}

void UnfreezeFailures::remove(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    pids_.erase(pid);
}

bool UnfreezeFailures::contains(std::uint32_t pid) const {
    std::lock_guard lock(mutex_);
    return pids_.contains(pid);
}

std::set<std::uint32_t> UnfreezeFailures::pids() const {
    std::lock_guard lock(mutex_);
    return pids_;
}

// True only when enhanced freezing was asked for and the tool is found in program_dir_. The
// exchange on missing_tool_reported_ lets only the first caller log the warning, however many jobs
// ask afterwards.
bool EffectExecutor::enhanced_freeze_available(bool enhanced) {
    if (!enhanced) return false;
    if (env_.processes->pssuspend_present(program_dir_)) return true;
    if (!missing_tool_reported_.exchange(true)) {
        VEILMARK_LOG_WARN_AT(std::string("已启用增强冻结，但核心所在目录下没有 ") + kPssuspendFileName +
                             "，本次运行一律改用普通冻结");
    }
    return false;
}

void EffectExecutor::freeze(const effect::Freeze& job) {
    // The stop's time is up: its unfreeze follows, so the freeze is dropped
    // (a hand-back noted before stands: nothing of this one is applied either).
    if (tool_deadline_->passed()) {
        log_debug("核心正在停止且时限已到，不再冻结 " + pid_part(job.pid));
        return;
    }
    // Clears any earlier hand-back mark for this pid before the new attempt; trim reads
    // handed_back_ to decide whether to skip.
    handed_back_.erase(job.pid);
    // Only a HandedBack outcome needs more work here; the other outcomes have already been logged
    // and recorded by try_freeze.
    if (try_freeze(job.pid, job.enhanced) == FreezeOutcome::HandedBack) hand_back(job);
}

// Tries the tool's "-r pid" when by_tool is set and the limit allows it. It falls back to a native
// resume when no time is left or the tool fails. The result tells which path worked, and an error
// comes only from the native resume.
std::expected<EffectExecutor::ResumedBy, EffectError> EffectExecutor::resume_process(
    std::uint32_t pid, bool by_tool, std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (by_tool) {
        const std::chrono::milliseconds limit = tool_deadline_->run_limit(deadline);
        if (limit <= std::chrono::milliseconds::zero()) {
            // No time is left for the tool: resumed natively at once.
            VEILMARK_LOG_WARN_AT("增强解冻失败，回退普通解冻 " + pid_part(pid) + ": 时限已到，未再运行 " +
                                 kPssuspendFileName);
        } else {
            auto ran = env_.processes->run_pssuspend(program_dir_, {"-r", std::to_string(pid)}, limit);
            if (ran) return ResumedBy::Tool;
            // Also after a time-out: a resume on top of the tool's is
            // harmless, a process left suspended is not.
            VEILMARK_LOG_WARN_AT("增强解冻失败，回退普通解冻 " + pid_part(pid) + ": " + ran.error().text());
        }
    }
    if (auto resumed = env_.processes->resume(pid); !resumed) return std::unexpected(resumed.error());
    return ResumedBy::Native;
}

// The tool is used only when enhanced was asked for and the tool exists. On failure the pid joins
// unfreeze_failures_, and the frozen count and stats are left as they were. On success the failure
// mark is cleared, note_unfrozen lowers the count and the freeze's stats end.
void EffectExecutor::unfreeze(std::uint32_t pid, bool enhanced,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!resume_needed(pid)) return;
    const auto resumed = resume_process(pid, enhanced_freeze_available(enhanced), deadline);
    if (!resumed) {
        VEILMARK_LOG_WARN_AT("解冻失败 " + pid_part(pid) + ": " + resumed.error().text());
        unfreeze_failures_->add(pid);
        return;
    }
    log_debug((*resumed == ResumedBy::Tool ? "增强解冻成功 " : "普通解冻成功 ") + pid_part(pid));
    unfreeze_failures_->remove(pid);
    note_unfrozen(pid);
    stats_freeze_ended(*stats_, pid);
}

// Resumes natively only and never runs the tool, as the summary log states, so it still works once
// the stop's time is up.
void EffectExecutor::resume_at_once(const std::vector<effect::Unfreeze>& all_jobs) {
    // An unfreeze of a process whose freeze was only handed back has
    // nothing to resume.
    std::vector<effect::Unfreeze> jobs;
    jobs.reserve(all_jobs.size());
    for (const effect::Unfreeze& job : all_jobs) {
        if (resume_needed(job.pid)) jobs.push_back(job);
    }
    if (jobs.empty()) return;
    // The resumes first, without a pause between them; the bookkeeping and
    // the log after them.
    struct Outcome {
        std::uint32_t pid = 0;
        std::string error;  // empty: resumed
    };
    std::vector<Outcome> outcomes;
    outcomes.reserve(jobs.size());
    for (const effect::Unfreeze& job : jobs) {
        auto resumed = env_.processes->resume(job.pid);
        outcomes.push_back({job.pid, resumed ? std::string() : resumed.error().text()});
    }
    std::string resumed_pids;
    std::string failures;
    std::size_t failed = 0;
    for (const Outcome& outcome : outcomes) {
        if (outcome.error.empty()) {
            unfreeze_failures_->remove(outcome.pid);
            note_unfrozen(outcome.pid);
            stats_freeze_ended(*stats_, outcome.pid);
            // Joins the resumed pids with commas; for example, 12 and then 34 give "12, 34".
            resumed_pids += (resumed_pids.empty() ? "" : ", ") + std::to_string(outcome.pid);
        } else {
            unfreeze_failures_->add(outcome.pid);
            failures += (failures.empty() ? "" : "；") + pid_part(outcome.pid) + ": " + outcome.error;
            ++failed;
        }
    }
    // The resumed count is the total minus the failures; for example, 5 resumes with 2 failures
    // report 3. The summary is a debug line when nothing failed and a warning that lists each
    // failure otherwise.
    const std::string summary = "核心停止的时限已到，未再运行 " + std::string(kPssuspendFileName) + "，直接恢复了 " +
                                std::to_string(outcomes.size() - failed) + " 个进程 (pid=" + resumed_pids + ")";
    if (failed == 0) {
        log_debug(summary);
    } else {
        VEILMARK_LOG_WARN_AT(summary + "；" + std::to_string(failed) + " 个解冻失败: " + failures);
    }
}

// Reads the working set size before and after emptying it. The memory stat is recorded only when
// the empty succeeded and both sizes could be read.
void EffectExecutor::trim(std::uint32_t pid) {
    // Trimmed while it runs, the process would page its memory straight
    // back in; the sender sends the trim again with the freeze.
    if (handed_back_.contains(pid)) {
        log_debug("该进程的冻结已交还核心，进程仍在运行，跳过清空工作集 " + pid_part(pid));
        return;
    }
    const auto before = env_.processes->working_set_size(pid);
    if (auto emptied = env_.processes->empty_working_set(pid); !emptied) {
        VEILMARK_LOG_WARN_AT("清空工作集失败，该进程的内存占用不会下降 " + pid_part(pid) + ": " + emptied.error().text());
        return;
    }
    log_debug("已清空工作集 " + pid_part(pid));
    const auto after = env_.processes->working_set_size(pid);
    // Either size can be missing, for example when the process exited in between, and then no stat
    // is recorded.
    if (before && after) stats_memory_trimmed(*stats_, *before, *after);
}

}  // namespace veilmark
