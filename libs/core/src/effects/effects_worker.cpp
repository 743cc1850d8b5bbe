// The effects worker thread, its start, its job queue and its orderly stop.
#include "veilmark/core/effects/effects_worker.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <vector>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark {

namespace {

// Shows a whole number of seconds as seconds and anything else as milliseconds, e.g. 2000 gives
// "2s" and 2500 gives "2500ms".
std::string limit_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

}  // namespace

// Runs jobs until it meets a Stop or a closed, empty queue. The power statistics are written once
// the queue has been quiet for kEffectsIdleFlush, and once more on the way out if anything is
// still unwritten.
void run_effects(EffectQueue& queue, EffectExecutor& executor, PowerStatsHolder& stats) {
    using Clock = std::chrono::steady_clock;
    // When the statistics are written: kEffectsIdleFlush after the last job
    // of a burst; none while nothing is unwritten.
    std::optional<Clock::time_point> flush_at;
    for (;;) {
        EffectQueue::Next next = queue.pop(flush_at);
        // The queue has been quiet since the last job, so the statistics are written now and the
        // next pop waits with no deadline.
        if (std::holds_alternative<EffectQueue::TimedOut>(next)) {
            flush_power_stats(stats);
            flush_at.reset();
            continue;
        }
        const auto* job = std::get_if<EffectJob>(&next);
        // Anything other than a job means sending is closed and the queue is empty.
        if (!job || std::holds_alternative<effect::Stop>(*job)) {
            if (flush_at) flush_power_stats(stats);
            return;
        }
        // Past a stop's deadline every unfreeze still queued goes at once:
        // one by one, each with its own look for the tool and its own log
        // lines, they could outlast the stop's wait on a busy machine and
        // leave programs frozen. Freezes are dropped by then, so taking
        // the unfreezes ahead of them changes nothing.
        if (const auto* unfreeze = std::get_if<effect::Unfreeze>(job); unfreeze && executor.stop_deadline_passed()) {
            // The popped Unfreeze goes first, followed by every other queued Unfreeze in queue
            // order.
            std::vector<effect::Unfreeze> unfreezes{*unfreeze};
            std::ranges::move(queue.take_unfreezes(), std::back_inserter(unfreezes));
            executor.resume_at_once(unfreezes);
        } else {
            executor.execute(*job);
        }
        // Every job, whether run alone or batched, leaves statistics to write. Restarting the
        // deadline here means a burst of jobs leads to one flush.
        flush_at = Clock::now() + kEffectsIdleFlush;
    }
}

// Sets the flag under the lock before notifying, so a waiter cannot miss the change.
void EffectsWorkerHandle::DoneSignal::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool EffectsWorkerHandle::DoneSignal::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

// Returns true if the signal is set within the limit. The predicate also covers a set that
// happened before the wait began.
bool EffectsWorkerHandle::DoneSignal::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return set_; });
}

EffectsWorkerHandle::EffectsWorkerHandle(std::shared_ptr<EffectQueue> queue, std::shared_ptr<DoneSignal> done,
                                         std::thread thread, std::shared_ptr<ToolDeadline> tool_deadline,
                                         std::shared_ptr<UnfreezeFailures> failures)
    : queue_(std::move(queue)),
      done_(std::move(done)),
      thread_(std::move(thread)),
      tool_deadline_(std::move(tool_deadline)),
      unfreeze_failures_(std::move(failures)) {}

// A running worker held by this handle is stopped, with the default limit, before the other
// handle's worker is taken over. The moved-from shared_ptrs are left empty and the moved-from
// thread cannot be joined, so the other handle's destructor does nothing.
EffectsWorkerHandle& EffectsWorkerHandle::operator=(EffectsWorkerHandle&& other) noexcept {
    if (this != &other) {
        if (queue_) stop_effects_worker(*this);
        queue_ = std::move(other.queue_);
        done_ = std::move(other.done_);
        thread_ = std::move(other.thread_);
        tool_deadline_ = std::move(other.tool_deadline_);
        unfreeze_failures_ = std::move(other.unfreeze_failures_);
    }
    return *this;
}

// Sets the shared deadline the executor reads as the limit for pssuspend runs; does nothing on a
// handle that holds no worker.
void EffectsWorkerHandle::limit_tool_runs(std::chrono::milliseconds from_now) {
    if (tool_deadline_) tool_deadline_->set(std::chrono::steady_clock::now() + from_now);
}

// Returns the pids whose unfreeze failed, as the executor recorded them, or an empty set when the
// handle holds no worker.
std::set<std::uint32_t> EffectsWorkerHandle::unfreeze_failures() const {
    return unfreeze_failures_ ? unfreeze_failures_->pids() : std::set<std::uint32_t>{};
}

// Destroying a handle that still holds a queue stops its worker first.
EffectsWorkerHandle::~EffectsWorkerHandle() {
    if (queue_) stop_effects_worker(*this);
}

void EffectsWorkerHandle::send(EffectJob job) { send_effect_job(*this, std::move(job)); }

std::expected<EffectsWorkerHandle, std::string> start_effects_worker(const std::filesystem::path& program_dir,
                                                                     PowerStatsHandle stats) {
    return start_effects_worker(program_dir, std::move(stats), system_effects_environment());
}

// Waits on the predecessor inside the new thread, so this call returns without waiting for the
// previous worker to finish.
std::expected<EffectsWorkerHandle, std::string> start_effects_worker(
    const std::filesystem::path& program_dir, PowerStatsHandle stats, EffectsEnvironment environment,
    std::shared_ptr<const EffectsWorkerHandle::DoneSignal> predecessor) {
    auto queue = std::make_shared<EffectQueue>();
    auto done = std::make_shared<EffectsWorkerHandle::DoneSignal>();
    // Everything the thread touches is owned by it (or shared with it), so a
    // worker left running after a stop that gave up waiting stays sound.
    auto executor = std::make_shared<EffectExecutor>(program_dir, stats, std::move(environment));
    try {
        // The captures are shared_ptr copies, so the thread keeps the queue, the signal, the
        // executor and the statistics alive even after a stop detaches it.
        std::thread thread([queue, done, executor, stats, predecessor] {
            name_current_thread("veilmark-effects");
            // A predecessor still running after kPredecessorWait is logged and no longer waited
            // for, so both workers may then run at the same time.
            if (predecessor && !predecessor->wait_for(kPredecessorWait)) {
                VEILMARK_LOG_WARN_AT("上一个副作用线程在 " + limit_text(kPredecessorWait) +
                                     " 内仍未结束，新的副作用线程不再等待");
            }
            run_effects(*queue, *executor, *stats);
            // Closing receiving makes later pushes fail, so senders report those jobs as lost, and
            // it also drops any jobs still queued. done is set last, so a stop that sees it finds
            // the queue already closed.
            queue->close_receiving();
            done->set();
        });
        return EffectsWorkerHandle(std::move(queue), std::move(done), std::move(thread), executor->tool_deadline(),
                                   executor->unfreeze_failures());
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("创建副作用线程失败: ") + error.what());
    }
}

namespace {

void report_lost_job(const EffectJob& job) {
    VEILMARK_LOG_ERROR_AT("副作用线程已退出，以下副作用未执行，相关进程可能仍处于静音或冻结状态: " + effect_job_text(job));
}

}  // namespace

// Logs the job as an error with its text when the handle holds no queue or the queue refuses it,
// i.e. after a Stop or after the worker has exited.
void send_effect_job(EffectsWorkerHandle& handle, EffectJob job) {
    if (handle.queue_) {
        if (handle.queue_->push(job)) return;
    }
    report_lost_job(job);
}

// Logs every job sent here as lost; none of them is run.
void GoneEffects::send(EffectJob job) { report_lost_job(job); }

void stop_effects_worker(EffectsWorkerHandle& handle, std::chrono::milliseconds limit) {
    if (!handle.queue_) return;
    // Limits tool runs to half of the wait, so a slow pssuspend run ends while the stop is still
    // waiting.
    if (handle.thread_.joinable()) handle.limit_tool_runs(limit / 2);
    // The Stop queues behind every pending job, so all of them run first. If a Stop is already
    // queued, the push is refused without any log line.
    handle.queue_->push(effect::Stop{});
    if (handle.thread_.joinable()) {
        if (handle.done_->wait_for(limit)) {
            handle.thread_.join();
        } else {
            VEILMARK_LOG_WARN_AT("副作用线程未在 " + limit_text(limit) +
                                 " 内排干队列，放弃等待；本次退出可能残留未解冻或未取消静音的进程");
            // Detaching lets the stop return once its limit is reached. The thread keeps its
            // shared state and may go on running.
            handle.thread_.detach();
        }
    }
    // Wakes any pop still waiting. Calling stop again later does no harm: the Stop push is refused
    // and the thread can no longer be joined.
    handle.queue_->close_sending();
}

}  // namespace veilmark
