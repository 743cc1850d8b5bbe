// Worker pools of the settings program: threads are started on demand up to
// a maximum, and a thread beyond the minimum ends after a spell of idleness.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veilmark::config {

struct PoolLimits {
    std::string thread_prefix;  // threads are named prefix + "-" + n
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    std::chrono::milliseconds idle_timeout{60000};
};

// The blocking pool: up to 64 threads, each ending after 60 s idle.
PoolLimits blocking_pool_limits();
// The task pool for the service commands: 4 to 16 threads.
PoolLimits task_pool_limits();

class WorkerPool {
public:
    using Job = std::function<void()>;
    explicit WorkerPool(PoolLimits limits);
    ~WorkerPool();  // lets queued jobs finish, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(Job job);

    // Waits until no job is queued or running, up to `limit`; whether it
    // got there.
    bool wait_idle(std::chrono::milliseconds limit);

    [[nodiscard]] std::size_t thread_count() const;

private:
    void start_thread_locked();
    void run(std::size_t number);

    PoolLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable thread_ended_;
    std::condition_variable job_done_;
    std::size_t running_ = 0;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t next_number_ = 1;
    bool stopping_ = false;
};

}  // namespace veilmark::config
