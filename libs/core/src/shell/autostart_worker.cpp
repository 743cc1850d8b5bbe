/*
 * Runs posted jobs one at a time, in order, on a single background thread started by the first
 * post. The thread and the worker share a Shared block by shared_ptr. Destroying the worker
 * therefore only sets stopping, drops queued jobs and wakes the thread. The thread exits at its
 * next wait, while a job already running finishes.
 */
#include "veilmark/core/shell/autostart_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark {

struct AutostartWorker::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    bool running = false;
};

void AutostartWorker::run(const std::shared_ptr<Shared>& shared) {
    name_current_thread("veilmark-autostart");
    std::unique_lock guard(shared->lock);
    for (;;) {
        shared->wake.wait(guard, [&] { return shared->stopping || !shared->jobs.empty(); });
        // Stop is checked before the queue, so jobs still queued when stopping is set never run.
        if (shared->stopping) return;
        Job job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        guard.unlock();
        job();
        job = nullptr;  // what the job holds (a reply channel) goes before the next wait
        guard.lock();
    }
}

AutostartWorker::AutostartWorker() : shared_(std::make_shared<Shared>()) {}

AutostartWorker::~AutostartWorker() {
    std::deque<Job> dropped;
    {
        const std::lock_guard guard(shared_->lock);
        shared_->stopping = true;
        dropped.swap(shared_->jobs);
    }
    shared_->wake.notify_all();
}

bool AutostartWorker::post(Job job) {
    {
        const std::lock_guard guard(shared_->lock);
        if (shared_->stopping) return false;
        // running stays true once set, so there is never more than one thread. If creation throws,
        // it stays false and the next post tries again.
        if (!shared_->running) {
            try {
                // Detached: the thread holds its share of the state, so a
                // job that outlives the worker still finds it.
                std::thread(run, shared_).detach();
            } catch (const std::system_error&) {
                return false;
            }
            shared_->running = true;
        }
        shared_->jobs.push_back(std::move(job));
    }
    shared_->wake.notify_one();
    return true;
}

}  // namespace veilmark
