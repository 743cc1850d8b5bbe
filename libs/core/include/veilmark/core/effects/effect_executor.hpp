// Carries out effect jobs one at a time, with the bookkeeping that lives for
// the run: which sessions were muted by us, what efficiency mode changed,
// which media sessions we paused, which freezes are ours and which were
// handed back, and whether the missing suspend tool has been reported. The
// worker thread owns one; tests drive one directly.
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
    // whose process shows a window just before the suspend, or just after
    // it (the suspend is then undone at once), is handed back through the
    // environment's hand_back_freeze, with nothing of it left applied; the
    // sender holds it and sends it again later. Until the process's next
    // freeze or unfreeze, a trim of it is skipped, and an unfreeze of it
    // resumes only what an earlier freeze of this run (or a failed resume)
    // left suspended.
    void execute(const EffectJob& job);

    // Whether the enhanced freeze may be used for this job (reports a
    // missing tool once per run).
    bool enhanced_freeze_available(bool enhanced);

    // A stop's deadline has passed: what unfreezes are left go at once.
    bool stop_deadline_passed() const { return tool_deadline_->passed(); }
    // Past a stop's deadline: resumes the processes of these jobs natively,
    // one right after another, with no look for the tool and one log line
    // for them all, so that a busy machine still gets through them before
    // the stop gives up on the worker. A job whose process's latest freeze
    // was handed back resumes nothing unless an earlier one is still ours.
    void resume_at_once(const std::vector<effect::Unfreeze>& jobs);

    const MuteState& mute_state() const { return mute_state_; }
    const EfficiencyState& efficiency_state() const { return efficiency_state_; }
    const MediaPauseState& media_pause_state() const { return *media_pause_state_; }
    // Shared with the worker's handle, which outlives a worker left running.
    const std::shared_ptr<ToolDeadline>& tool_deadline() const { return tool_deadline_; }
    const std::shared_ptr<UnfreezeFailures>& unfreeze_failures() const { return unfreeze_failures_; }

private:
    enum class FreezeOutcome : std::uint8_t { Applied, HandedBack, Failed };

    void settle();
    void freeze(const effect::Freeze& job);
    // Suspends the process unless it shows a window, and looks again right
    // after the suspend and after a short pause; a window then undoes the
    // suspend at once. HandedBack: nothing of the freeze is applied.
    FreezeOutcome try_freeze(std::uint32_t pid, bool enhanced);
    // Whether the process shows a window right after a suspend, or after the
    // pause the suspend needs to take hold.
    bool window_after_suspend(std::uint32_t pid);
    // Resumes the process: with the tool when `by_tool` (within the tool's
    // limit and the deadline), falling back to the native resume; an error
    // when the process may still be suspended.
    enum class ResumedBy : std::uint8_t { Tool, Native };
    std::expected<ResumedBy, EffectError> resume_process(
        std::uint32_t pid, bool by_tool, std::optional<std::chrono::steady_clock::time_point> deadline);
    // Tells the sender that the freeze was not carried out, and remembers it
    // for the process's trims and unfreeze.
    void hand_back(const effect::Freeze& job);
    void note_frozen(std::uint32_t pid);
    void note_unfrozen(std::uint32_t pid);
    // An unfreeze arrived: whether the process needs the resume. Always,
    // unless its latest freeze was handed back; then only when an earlier
    // freeze of it was carried out and not undone, or an earlier resume of
    // it failed. Forgets the hand-back.
    bool resume_needed(std::uint32_t pid);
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
    // The freezes carried out in this run and not yet undone, by process.
    std::map<std::uint32_t, int> frozen_by_us_;
    // The processes whose latest freeze was handed back, until their next
    // freeze or unfreeze (a freeze dropped at a stop leaves the mark).
    std::set<std::uint32_t> handed_back_;
};

}  // namespace veilmark
