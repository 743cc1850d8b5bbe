/*
 * Guards a deque with a mutex and wakes the one waiting receiver through a condition variable on
 * each send and on close.
 */
#include "commands/capture_event_queue.hpp"

namespace veilmark::config {

void CaptureEventQueue::send(const CaptureKeyEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        events_.push_back(event);
    }
    // Notified after the lock is released, so the woken receiver does not block on it at once.
    changed_.notify_one();
}

void CaptureEventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::optional<CaptureKeyEvent> CaptureEventQueue::receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !events_.empty(); });
    // Empty here only once closed, so events sent before close() are still delivered first.
    if (events_.empty()) return std::nullopt;
    CaptureKeyEvent event = events_.front();
    events_.pop_front();
    return event;
}

}  // namespace veilmark::config
