// The "veilmark-effects" thread: runs effect jobs one by one in queue order,
// hands a freeze whose process shows a window back to the agent (through
// the environment's hand_back_freeze, on this thread) instead of carrying
// it out, writes the power statistics 2 s after the last job of a burst,
// and stops in order at quit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/effects/effect_job.hpp"
#include "veilmark/core/effects/effect_queue.hpp"
#include "veilmark/core/effects/power_stats_holder.hpp"

namespace veilmark {

// How long the worker waits after a job before it flushes the statistics.
inline constexpr std::chrono::seconds kEffectsIdleFlush{2};
// How long a stop waits for the worker to drain its queue.
inline constexpr std::chrono::seconds kEffectsStopLimit{10};
// How long a new worker waits for one that a stop left running (see
// start_effects_worker).
inline constexpr std::chrono::seconds kPredecessorWait{10};

// The agent's end of the worker: the queue's sending side and the thread.
class EffectsWorkerHandle final : public EffectSink {
public:
    EffectsWorkerHandle(EffectsWorkerHandle&&) noexcept = default;
    EffectsWorkerHandle& operator=(EffectsWorkerHandle&&) noexcept;
    EffectsWorkerHandle(const EffectsWorkerHandle&) = delete;
    EffectsWorkerHandle& operator=(const EffectsWorkerHandle&) = delete;
    // Stops the worker when that has not been done.
    ~EffectsWorkerHandle() override;

    // send_effect_job.
    void send(EffectJob job) override;
    // Whether the worker thread has ended: after a stop, that it carried out
    // every job queued before the stop within the limit.
    bool finished() const { return done_ && done_->is_set(); }
    // The processes whose last unfreeze failed (they may still be frozen).
    std::set<std::uint32_t> unfreeze_failures() const;
    // From now on, the runs of the suspend tool end within this time in all
    // (an earlier limit stays). A stop sets it before it queues its undo
    // jobs, so that their runs share it.
    void limit_tool_runs(std::chrono::milliseconds from_now);

    // Set by the worker thread as its last act; shared, since a worker that
    // a stop gave up on outlives the handle.
    class DoneSignal {
    public:
        void set();
        bool is_set() const;
        // Whether it was set within the limit.
        bool wait_for(std::chrono::milliseconds limit) const;

    private:
        mutable std::mutex mutex_;
        mutable std::condition_variable changed_;
        bool set_ = false;
    };
    // The worker's end, for a later worker to wait for.
    std::shared_ptr<const DoneSignal> done_signal() const { return done_; }

private:
    friend std::expected<EffectsWorkerHandle, std::string> start_effects_worker(
        const std::filesystem::path&, PowerStatsHandle, EffectsEnvironment, std::shared_ptr<const DoneSignal>);
    friend void stop_effects_worker(EffectsWorkerHandle&, std::chrono::milliseconds);
    friend void send_effect_job(EffectsWorkerHandle&, EffectJob);

    EffectsWorkerHandle(std::shared_ptr<EffectQueue> queue, std::shared_ptr<DoneSignal> done, std::thread thread,
                        std::shared_ptr<ToolDeadline> tool_deadline, std::shared_ptr<UnfreezeFailures> failures);

    std::shared_ptr<EffectQueue> queue_;
    std::shared_ptr<DoneSignal> done_;
    std::thread thread_;
    std::shared_ptr<ToolDeadline> tool_deadline_;
    std::shared_ptr<UnfreezeFailures> unfreeze_failures_;
};

// Starts the worker on the running system's pieces. The error is the text
// with which the agent ends: "创建副作用线程失败" and the system's reason.
std::expected<EffectsWorkerHandle, std::string> start_effects_worker(const std::filesystem::path& program_dir,
                                                                     PowerStatsHandle stats);
// With a predecessor (a worker that a stop left running), the new thread
// first waits for the predecessor's end, up to kPredecessorWait, so that the
// jobs of the two never interleave; the caller does not wait.
std::expected<EffectsWorkerHandle, std::string> start_effects_worker(
    const std::filesystem::path& program_dir, PowerStatsHandle stats, EffectsEnvironment environment,
    std::shared_ptr<const EffectsWorkerHandle::DoneSignal> predecessor = nullptr);

// Queues a job without waiting; when the worker has ended or a stop has been
// queued (the job would never run), logs that the job will not run.
void send_effect_job(EffectsWorkerHandle& handle, EffectJob job);

// Stands in for the worker once it is gone (after the stop): each job is
// dropped and logged like a job sent to a worker that has ended.
class GoneEffects final : public EffectSink {
public:
    void send(EffectJob job) override;
};

// Queues Stop and waits for the worker to finish what came before it, up to
// the limit; past it the worker is left running on its own (with a warning).
// The runs of the suspend tool still ahead share a deadline at half the
// limit, so hung runs leave time for the native fallbacks behind them.
// A second stop only closes the queue.
void stop_effects_worker(EffectsWorkerHandle& handle, std::chrono::milliseconds limit = kEffectsStopLimit);

// The thread body: runs jobs until Stop or until the queue closes.
void run_effects(EffectQueue& queue, EffectExecutor& executor, PowerStatsHolder& stats);

}  // namespace veilmark
