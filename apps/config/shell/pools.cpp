/*
 * Worker threads share one mutex-guarded queue and counters. submit queues a job and starts a
 * thread when fewer threads are idle than jobs are queued; a worker above the minimum leaves after
 * an idle timeout. The destructor sets stopping and waits until the thread count reaches zero,
 * because threads are detached and cannot be joined.
 */
#include "shell/pools.hpp"

#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark::config {

PoolLimits blocking_pool_limits() { return {"veilmark-blocking", 0, 64, std::chrono::seconds(60)}; }

PoolLimits task_pool_limits() { return {"veilmark-task", 4, 16, std::chrono::seconds(60)}; }

WorkerPool::WorkerPool(PoolLimits limits) : limits_(std::move(limits)) {
    // With a zero maximum, submit could never start a thread and queued jobs would wait forever,
    // so one is the floor.
    if (limits_.max_threads == 0) limits_.max_threads = 1;
    std::lock_guard lock(mutex_);
    while (threads_ < limits_.min_threads) start_thread_locked();
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    thread_ended_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::submit(Job job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Example: two idle threads and three queued jobs start a third thread, if still under the
    // maximum.
    if (idle_ < queue_.size() && threads_ < limits_.max_threads) start_thread_locked();
    work_.notify_one();
}

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return job_done_.wait_for(lock, limit, [&] { return queue_.empty() && running_ == 0; });
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void WorkerPool::start_thread_locked() {
    ++threads_;
    std::size_t number = next_number_++;
    std::thread([this, number] { run(number); }).detach();
}

void WorkerPool::run(std::size_t number) {
    std::string name = limits_.thread_prefix + "-" + std::to_string(number);
    name_current_thread(name.c_str());
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        bool woke = work_.wait_for(lock, limits_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            job();
            job = nullptr;  // whatever the job holds goes before it counts as done
            lock.lock();
            --running_;
            job_done_.notify_all();
            continue;
        }
        // The queue is checked before stopping, so a stopping pool still drains it; a timed-out
        // wait ends only threads above the minimum.
        if (stopping_ || (!woke && threads_ > limits_.min_threads)) break;
    }
    --threads_;
    thread_ended_.notify_all();
}

}  // namespace veilmark::config
