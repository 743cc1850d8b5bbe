// The toast thread "veilmark-toast": takes notifications from the toast
// queue one by one and shows them, so that no caller ever waits for the
// system's notification machinery.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "veilmark/core/toast/toast_queue.hpp"

namespace veilmark {

// What the toast thread does with its messages. It is created on the toast
// thread and destroyed there, so the COM and Windows Runtime objects it holds
// never leave that thread.
class ToastPresenter {
public:
    virtual ~ToastPresenter() = default;
    // Makes toasts possible for this program (the Start-menu shortcut that
    // registers its application user model id). Runs once, before the first
    // toast; false switches toasts off for the rest of the run.
    virtual bool prepare() = 0;
    // Shows one toast. A failure costs only this toast; the presenter logs it.
    virtual void show(const ToastMessage& message) = 0;
};

using ToastPresenterFactory = std::function<std::unique_ptr<ToastPresenter>()>;

// The system's presenter (Windows toast notifications); none on systems
// without them, which makes the thread discard every message.
std::unique_ptr<ToastPresenter> make_system_toast_presenter();

// The join handle of the toast thread. A thread still held when this is
// destroyed is let run on unjoined.
class ToastThread {
public:
    ToastThread() = default;
    ToastThread(std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
        : thread_(std::move(thread)), finished_(std::move(finished)) {}
    ToastThread(ToastThread&&) noexcept = default;
    ToastThread& operator=(ToastThread&& other) noexcept;
    ~ToastThread();

    // Whether a thread is held (not yet joined or let go).
    bool held() const { return thread_.joinable(); }
    // Whether the thread body has returned.
    bool finished() const { return finished_ && finished_->load(); }
    void join();
    void let_go();

private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_;
};

// Kept in the agent's state: the sending side of the queue and the thread.
struct ToastHandle {
    Notifier notifier;
    ToastThread thread;
};

inline constexpr char kToastThreadName[] = "veilmark-toast";
inline constexpr std::chrono::milliseconds kToastDrainLimit{5000};
inline constexpr std::chrono::milliseconds kToastDrainPoll{10};

// Starts the toast thread. Disabled (smoke mode), it accepts and discards
// every message and touches no system notification machinery at all.
ToastHandle start_toast_thread(bool enabled);
// The same with the presenter made by `factory` on the toast thread; an
// empty factory, or one that makes nothing, discards every message.
ToastHandle start_toast_thread_with(ToastPresenterFactory factory);

// The thread body: until the end marker or the loss of every sender, each
// message is handed to the presenter, after its one-time preparation; when
// that fails, the rest of the run's messages are discarded.
void run_toast_thread(ToastReceiver receiver, const ToastPresenterFactory& factory);

// Queues the end marker behind the waiting messages, then waits up to 5 s
// (checking every 10 ms) for the thread to finish and joins it; otherwise
// logs at debug level and lets it run on. Drops the handle's sending side.
// Returns whether the thread finished in time.
bool drain_toast_thread(ToastHandle handle);

}  // namespace veilmark
