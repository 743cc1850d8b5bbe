/*
 * A single-receiver message channel for toasts: all Notifier copies share one SendingSide, whose
 * destruction marks the senders gone, and ToastReceiver owns the receiving end. Entries are
 * optional messages, and an empty one is an end marker that makes receive return nothing.
 */
#include "veilmark/core/toast/toast_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace veilmark {
namespace toast_detail {

// An entry without a message is the end marker.
struct Channel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::optional<ToastMessage>> entries;
    bool senders_gone = false;
    bool receiver_gone = false;

    void push(std::optional<ToastMessage> entry) {
        {
            std::lock_guard lock(mutex);
            // Once the receiver has closed, pushes are dropped, so senders never fill a queue that
            // nobody reads.
            if (receiver_gone) return;
            entries.push_back(std::move(entry));
        }
        // Notifying after the lock is released lets the woken receiver take the mutex at once.
        arrived.notify_one();
    }
};

// Shared by every copy of a Notifier; its end is the loss of every sender.
struct SendingSide {
    explicit SendingSide(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
    ~SendingSide() {
        {
            std::lock_guard lock(channel->mutex);
            channel->senders_gone = true;
        }
        channel->arrived.notify_all();
    }
    SendingSide(const SendingSide&) = delete;
    SendingSide& operator=(const SendingSide&) = delete;

    std::shared_ptr<Channel> channel;
};

}  // namespace toast_detail

void Notifier::send(ToastMessage message) const {
    if (side_) side_->channel->push(std::move(message));
}

void Notifier::send_end_marker() const {
    if (side_) side_->channel->push(std::nullopt);
}

ToastReceiver& ToastReceiver::operator=(ToastReceiver&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

ToastReceiver::~ToastReceiver() { close(); }

void ToastReceiver::close() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->entries.clear();
}

std::optional<ToastMessage> ToastReceiver::receive() {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    // Blocks until an entry exists or every sender is gone; queued entries are still delivered
    // after the senders leave, and nothing comes back only once the queue is empty.
    channel_->arrived.wait(lock, [&] { return !channel_->entries.empty() || channel_->senders_gone; });
    if (channel_->entries.empty()) return std::nullopt;
    std::optional<ToastMessage> entry = std::move(channel_->entries.front());
    channel_->entries.pop_front();
    return entry;
}

std::optional<ToastMessage> ToastReceiver::try_receive() {
    if (!channel_) return std::nullopt;
    std::lock_guard lock(channel_->mutex);
    // An end marker at the front is left in place, so the blocking receive still sees it and
    // stops.
    if (channel_->entries.empty() || !channel_->entries.front()) return std::nullopt;
    std::optional<ToastMessage> entry = std::move(channel_->entries.front());
    channel_->entries.pop_front();
    return entry;
}

std::pair<Notifier, ToastReceiver> make_toast_queue() {
    auto channel = std::make_shared<toast_detail::Channel>();
    return {Notifier(std::make_shared<toast_detail::SendingSide>(channel)), ToastReceiver(channel)};
}

}  // namespace veilmark
