// Carries out effect jobs one at a time, with the bookkeeping that lives for
// the run: which sessions were muted by us, what efficiency mode changed,
// which media sessions we paused, and whether the missing suspend tool has
// been reported. The worker thread owns one; tests drive one directly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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
    void execute(const EffectJob& job);

    // Whether the enhanced freeze may be used for this job (reports a
    // missing tool once per run).
    bool enhanced_freeze_available(bool enhanced);

    // A stop's deadline has passed: what unfreezes are left go at once.
    bool stop_deadline_passed() const { return tool_deadline_->passed(); }
    // Past a stop's deadline: resumes the processes of these jobs natively,
    // one right after another, with no look for the tool and one log line
    // for them all, so that a busy machine still gets through them before
    // the stop gives up on the worker.
    void resume_at_once(const std::vector<effect::Unfreeze>& jobs);

    const MuteState& mute_state() const { return mute_state_; }
    const EfficiencyState& efficiency_state() const { return efficiency_state_; }
    const MediaPauseState& media_pause_state() const { return *media_pause_state_; }
    // Shared with the worker's handle, which outlives a worker left running.
    const std::shared_ptr<ToolDeadline>& tool_deadline() const { return tool_deadline_; }
    const std::shared_ptr<UnfreezeFailures>& unfreeze_failures() const { return unfreeze_failures_; }

private:
    void settle();
    void freeze(std::uint32_t pid, bool enhanced);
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
};

}  // namespace veilmark
