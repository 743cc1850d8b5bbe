// Carries out effect jobs one at a time, with the bookkeeping that lives for
// the run: which sessions were muted by us, what efficiency mode changed,
// which media sessions we paused, and whether the missing suspend tool has
// been reported. The worker thread owns one; tests drive one directly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "veilmark/core/effects/audio_sessions.hpp"
#include "veilmark/core/effects/effect_job.hpp"
#include "veilmark/core/effects/held_freezes.hpp"
#include "veilmark/core/effects/media_sessions.hpp"
#include "veilmark/core/effects/power_stats_holder.hpp"
#include "veilmark/core/effects/process_operations.hpp"

namespace veilmark {

// The system pieces the jobs act through. Shared, because a media thread
// that the worker stopped waiting for may still use them.
struct EffectsEnvironment {
    std::shared_ptr<ProcessOperations> processes;
    std::shared_ptr<AudioSessionSource> audio;
    std::shared_ptr<MediaSessionSource> media;
    std::shared_ptr<MediaKey> media_key;
    // How long a media job waits for its "veilmark-smtc" thread.
    std::chrono::milliseconds media_wait{1500};
    // The pause before the first freeze of a hide.
    std::chrono::milliseconds settle{200};
    // After a suspend the process's threads stop at their next chance, so a
    // window may still show just after it: the pause before the second look.
    std::chrono::milliseconds recheck_after_suspend{50};
    // How often a freeze held back by a window showing is tried again.
    std::chrono::milliseconds freeze_retry{200};
    // Told, on the worker's thread, of each freeze handed back because its
    // process showed a window (none: the freeze is only dropped).
    std::function<void(const FreezeHandedBack&)> hand_back_freeze;
};

// The running system's pieces (Windows); elsewhere pieces that always fail.
EffectsEnvironment system_effects_environment();

// The moment past which no run of the suspend tool may go on; none until a
// stop begins. Then the runs still ahead of the stop share what is left, so
// that hung runs cannot add up past the stop's wait for the worker.
class ToolDeadline {
public:
    // An earlier deadline stays.
    void set(std::chrono::steady_clock::time_point at);
    // The limit of a run that starts now: the tool's own limit, less when the
    // deadline (or the job's own, when given) is nearer; 0 once one has passed.
    std::chrono::milliseconds run_limit(
        std::optional<std::chrono::steady_clock::time_point> job_deadline = std::nullopt) const;
    // A deadline is set and has passed.
    bool passed() const;

private:
    std::atomic<std::chrono::steady_clock::rep> at_{std::numeric_limits<std::chrono::steady_clock::rep>::max()};
};

// The processes whose last unfreeze failed, so they may still be suspended;
// a later unfreeze that succeeds takes its process out again.
class UnfreezeFailures {
public:
    void add(std::uint32_t pid);
    void remove(std::uint32_t pid);
    bool contains(std::uint32_t pid) const;
    std::set<std::uint32_t> pids() const;

private:
    mutable std::mutex mutex_;
    std::set<std::uint32_t> pids_;
};

// Session pid → whether this program muted it (true) or found it muted (false).
using MuteState = std::map<std::uint32_t, bool>;

// What EfficiencyOn changed, to be undone by EfficiencyOff.
struct EfficiencyRecord {
    bool lowered = false;        // moved from normal to idle priority by us
    bool was_throttled = false;  // throttling was already under explicit control
    friend bool operator==(const EfficiencyRecord&, const EfficiencyRecord&) = default;
};
using EfficiencyState = std::map<std::uint32_t, EfficiencyRecord>;

// The distinct non-empty paths of the targets, ignoring ASCII case, in the
// order of first appearance.
std::vector<std::string> distinct_target_texts(const std::vector<MediaTarget>& targets);

class EffectExecutor {
public:
    EffectExecutor(std::filesystem::path program_dir, PowerStatsHandle stats, EffectsEnvironment environment);

    // Runs one job other than Stop; its failures are logged, never returned.
    // A freeze is carried out only while its process shows no window: one
    // that shows a window just before or just after the suspend is held
    // (and, when suspended already, resumed at once) until a retry finds
    // the window gone.
    void execute(const EffectJob& job);

    // When the held freezes are to be tried again; none while none is held.
    std::optional<std::chrono::steady_clock::time_point> next_freeze_retry() const {
        return held_freezes_.next_retry();
    }
    // Tries every held freeze again now: carried out once its process shows
    // no window, dropped once the process is gone or a stop's deadline has
    // passed. Whether a freeze was carried out (the statistics changed).
    bool retry_held_freezes();
    // The worker ends: the held freezes are dropped.
    void drop_held_freezes();
    // The processes whose freeze is held, in the order they were held.
    std::vector<std::uint32_t> held_freeze_pids() const { return held_freezes_.pids(); }

    // Whether the enhanced freeze may be used for this job (reports a
    // missing tool once per run).
    bool enhanced_freeze_available(bool enhanced);

    // A stop's deadline has passed: what unfreezes are left go at once.
    bool stop_deadline_passed() const { return tool_deadline_->passed(); }
    // Past a stop's deadline: resumes the processes of these jobs natively,
    // one right after another, with no look for the tool and one log line
    // for them all, so that a busy machine still gets through them before
    // the stop gives up on the worker. A job whose process's freeze was
    // only held cancels it and resumes nothing.
    void resume_at_once(const std::vector<effect::Unfreeze>& jobs);

    const MuteState& mute_state() const { return mute_state_; }
    const EfficiencyState& efficiency_state() const { return efficiency_state_; }
    const MediaPauseState& media_pause_state() const { return *media_pause_state_; }
    // Shared with the worker's handle, which outlives a worker left running.
    const std::shared_ptr<ToolDeadline>& tool_deadline() const { return tool_deadline_; }
    const std::shared_ptr<UnfreezeFailures>& unfreeze_failures() const { return unfreeze_failures_; }

private:
    enum class FreezeOutcome : std::uint8_t { Applied, Held, Failed };

    void settle();
    void freeze(std::uint32_t pid, bool enhanced);
    // Suspends the process unless it shows a window, and looks again right
    // after the suspend and after a short pause; a window then undoes the
    // suspend at once. `retry`: the freeze was held before (quieter log).
    FreezeOutcome try_freeze(std::uint32_t pid, bool enhanced, bool retry);
    // Whether the process shows a window right after a suspend, or after the
    // pause the suspend needs to take hold.
    bool window_after_suspend(std::uint32_t pid);
    // Resumes the process: with the tool when `by_tool` (within the tool's
    // limit and the deadline), falling back to the native resume; an error
    // when the process may still be suspended.
    enum class ResumedBy : std::uint8_t { Tool, Native };
    std::expected<ResumedBy, EffectError> resume_process(
        std::uint32_t pid, bool by_tool, std::optional<std::chrono::steady_clock::time_point> deadline);
    void hold_freeze(std::uint32_t pid, bool enhanced);
    void note_frozen(std::uint32_t pid);
    void note_unfrozen(std::uint32_t pid);
    // An unfreeze arrived for a process whose freeze is held: drops the
    // held freeze; whether the process still needs the resume (an earlier
    // freeze of it was carried out, or an earlier resume failed).
    bool cancel_held_freeze(std::uint32_t pid);
    void unfreeze(std::uint32_t pid, bool enhanced, std::optional<std::chrono::steady_clock::time_point> deadline);
    void trim(std::uint32_t pid);
    void efficiency_on(std::uint32_t pid);
    void efficiency_off(std::uint32_t pid);
    void mute(std::uint32_t pid, const std::string& path);
    void unmute(std::uint32_t pid, const std::string& path);
    void pause_media(const std::vector<MediaTarget>& targets);
    void resume_media(const std::vector<MediaTarget>& targets);
    bool any_target_playing(const std::vector<const MediaTarget*>& uncovered);

    std::filesystem::path program_dir_;
    PowerStatsHandle stats_;
    EffectsEnvironment env_;
    std::atomic<bool> missing_tool_reported_{false};
    MuteState mute_state_;
    EfficiencyState efficiency_state_;
    std::shared_ptr<MediaPauseState> media_pause_state_;
    std::shared_ptr<ToolDeadline> tool_deadline_;
    std::shared_ptr<UnfreezeFailures> unfreeze_failures_;
    HeldFreezes held_freezes_;
    // The freezes carried out in this run and not yet undone, by process.
    std::map<std::uint32_t, int> frozen_by_us_;
};

}  // namespace veilmark
