/*
 * One-shot reply channel between the thread answering a request and the thread waiting for it.
 * Both ends share one ReplySlot through a shared_ptr, and every change to it happens under its
 * mutex. The sender either stores one Response or is dropped; either way it marks sender_done and
 * wakes the waiter. The receiver takes the reply at most once, then marks itself gone so later
 * sends are refused.
 */
#include <condition_variable>
#include <mutex>

#include "veilmark/core/ipc/ipc_request.hpp"

namespace veilmark {
namespace ipc_detail {

struct ReplySlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Response> reply;
    bool sender_done = false;     // sent, or dropped without sending
    // Set by the receiver's drop or after its wait; send then discards the response and returns
    // false.
    bool receiver_gone = false;
};

}  // namespace ipc_detail

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
    auto slot = std::make_shared<ipc_detail::ReplySlot>();
    return {ReplySender(slot), ReplyReceiver(slot)};
}

// Drops the slot it holds first, so a receiver waiting on that slot wakes with no reply.
ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        drop();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ReplySender::~ReplySender() { drop(); }

void ReplySender::drop() {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->sender_done = true;
    }
    // Notifying after the lock is released lets the woken waiter take the mutex at once.
    slot_->ready.notify_all();
    slot_.reset();
}

// Returns whether the receiver could still take the reply. A second send, or one after the
// receiver left, returns false, and the slot is released either way.
bool ReplySender::send(Response response) {
    if (!slot_) return false;
    bool heard = false;
    {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->sender_done && !slot_->receiver_gone) {
            slot_->reply = std::move(response);
            heard = true;
        }
        slot_->sender_done = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
    return heard;
}

ReplyReceiver& ReplyReceiver::operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
        drop();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ReplyReceiver::~ReplyReceiver() { drop(); }

void ReplyReceiver::drop() {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->receiver_gone = true;
        slot_->reply.reset();
    }
    slot_.reset();
}

std::optional<Response> ReplyReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!slot_) return std::nullopt;
    std::unique_lock lock(slot_->mutex);
    // Returns early once the sender finishes; the predicate makes spurious wakeups harmless. On a
    // timeout, reply is usually empty.
    slot_->ready.wait_until(lock, deadline, [&] { return slot_->sender_done; });
    std::optional<Response> reply = std::move(slot_->reply);
    // Whatever comes later goes nowhere: the channel is used once.
    slot_->reply.reset();
    slot_->receiver_gone = true;
    return reply;
}

}  // namespace veilmark
