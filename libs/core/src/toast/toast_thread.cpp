/*
 * Runs toasts on a thread of their own. start_toast_thread_with pairs a queue with a thread that
 * feeds each message to a presenter, and drain_toast_thread sends the end marker and waits a
 * bounded time for the thread to finish. ToastThread owns the std::thread and a shared finished
 * flag, and dropping or reassigning it detaches instead of joining, so shutdown never blocks on a
 * stuck thread.
 */
#include "veilmark/core/toast/toast_thread.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "veilmark/core/platform/thread_name.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

ToastThread& ToastThread::operator=(ToastThread&& other) noexcept {
    if (this != &other) {
        let_go();
        thread_ = std::move(other.thread_);
        finished_ = std::move(other.finished_);
    }
    return *this;
}

ToastThread::~ToastThread() { let_go(); }

void ToastThread::join() {
    if (thread_.joinable()) thread_.join();
}

void ToastThread::let_go() {
    if (thread_.joinable()) thread_.detach();
}

namespace {

enum class SetupState { Pending, Ready, Off };

void discard_all(ToastReceiver& receiver) {
    // With no presenter, messages are still taken and dropped until the end marker arrives or
    // every sender is gone.
    while (receiver.receive()) {
    }
}

}  // namespace

void run_toast_thread(ToastReceiver receiver, const ToastPresenterFactory& factory) {
    std::unique_ptr<ToastPresenter> presenter = factory ? factory() : nullptr;
    if (!presenter) {
        discard_all(receiver);
        return;
    }
    SetupState state = SetupState::Pending;
    while (std::optional<ToastMessage> message = receiver.receive()) {
        // Once preparation has failed, messages are still taken and dropped so the loop can reach
        // the end marker.
        if (state == SetupState::Off) continue;
        // prepare runs only when a message first arrives, so a run that never shows a toast never
        // sets up the presenter.
        if (state == SetupState::Pending && !presenter->prepare()) {
            state = SetupState::Off;
            continue;
        }
        presenter->show(*message);
        state = SetupState::Ready;
    }
    // The presenter ends its COM apartment on this thread; the receiving side
    // is released with the frame.
    presenter.reset();
}

ToastHandle start_toast_thread_with(ToastPresenterFactory factory) {
    auto [notifier, receiver] = make_toast_queue();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([receiver = std::move(receiver), factory = std::move(factory), finished]() mutable {
            name_current_thread(kToastThreadName);
            run_toast_thread(std::move(receiver), factory);
            finished->store(true);
        });
    } catch (const std::system_error& error) {
        VEILMARK_LOG_ERROR_AT(std::string("创建通知线程失败: ") + error.what());
        std::abort();
    }
    return ToastHandle{std::move(notifier), ToastThread(std::move(thread), std::move(finished))};
}

ToastHandle start_toast_thread(bool enabled) {
    if (!enabled) return start_toast_thread_with(nullptr);
    return start_toast_thread_with([] { return make_system_toast_presenter(); });
}

bool drain_toast_thread(ToastHandle handle) {
    handle.notifier.send_end_marker();
    const auto start = std::chrono::steady_clock::now();
    bool in_time = true;
    // held covers a handle whose thread was moved out; polling the flag lets the wait give up
    // after kToastDrainLimit instead of blocking in join.
    while (handle.thread.held() && !handle.thread.finished()) {
        if (std::chrono::steady_clock::now() - start >= kToastDrainLimit) {
            in_time = false;
            break;
        }
        std::this_thread::sleep_for(kToastDrainPoll);
    }
    if (in_time) {
        handle.thread.join();
    } else {
        log_debug("通知线程未在时限内排干队列，放弃等待；末尾的通知可能没弹出来");
        handle.thread.let_go();
    }
    handle.notifier.reset();
    return in_time;
}

}  // namespace veilmark
