// Autostart's operations run the task scheduler's tool, which may take up
// to 30 s a run: they run one after another on a thread of their own
// ("veilmark-autostart"), so that the agent's thread (tray, hotkeys, pipe)
// never waits for them. The worker also keeps what it last read of the
// registration, for the tray menu's check mark.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace veilmark {

class AutostartWorker {
public:
    using Job = std::move_only_function<void()>;

    AutostartWorker();
    // Takes no further jobs and drops those not yet begun; a job under way
    // is not waited for (it ends with the process at the latest).
    ~AutostartWorker();
    AutostartWorker(const AutostartWorker&) = delete;
    AutostartWorker& operator=(const AutostartWorker&) = delete;

    // Queued behind the jobs before it; false when the thread could not be
    // started (the job is dropped then).
    bool post(Job job);

    // Whether autostart was registered when last read; false before the
    // first reading.
    bool registered() const { return registration_->load(); }
    // Where the jobs put what they read or made; a job keeps its copy, so it
    // may outlive the worker.
    std::shared_ptr<std::atomic<bool>> registration() const { return registration_; }

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> registration_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace veilmark
