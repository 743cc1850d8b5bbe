// The toast queue: an unbounded first-in, first-out channel of notification
// texts from any number of senders to the one toast thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace veilmark {

// One notification, both texts already in the interface language.
struct ToastMessage {
    std::string title;
    std::string body;

    friend bool operator==(const ToastMessage&, const ToastMessage&) = default;
};

namespace toast_detail {
struct Channel;
struct SendingSide;
}  // namespace toast_detail

class ToastReceiver;

// The sending side of the queue. Copies share it; when the last copy is
// gone the receiver sees the end of the queue. A default-constructed
// Notifier has no queue: what it sends goes nowhere.
class Notifier {
public:
    Notifier() = default;

    // Queues a message; silently dropped once the receiving side is gone.
    void send(ToastMessage message) const;
    // Queues the end marker: the receiver stops after the messages before it.
    void send_end_marker() const;

    // Whether this copy is connected to a queue.
    explicit operator bool() const { return side_ != nullptr; }
    // Drops this copy's share of the sending side.
    void reset() { side_.reset(); }

private:
    friend std::pair<Notifier, ToastReceiver> make_toast_queue();
    explicit Notifier(std::shared_ptr<toast_detail::SendingSide> side) : side_(std::move(side)) {}
    std::shared_ptr<toast_detail::SendingSide> side_;
};

// The receiving side. Destroying it closes the queue for the senders.
class ToastReceiver {
public:
    ToastReceiver(ToastReceiver&&) noexcept = default;
    ToastReceiver& operator=(ToastReceiver&&) noexcept;
    ~ToastReceiver();

    // Waits for the next message; none once the end marker is taken or every
    // sender is gone and the queue is empty.
    std::optional<ToastMessage> receive();
    // The next message when one is waiting, without blocking; none when the
    // queue is empty or the end marker comes next.
    std::optional<ToastMessage> try_receive();

private:
    friend std::pair<Notifier, ToastReceiver> make_toast_queue();
    explicit ToastReceiver(std::shared_ptr<toast_detail::Channel> channel) : channel_(std::move(channel)) {}
    void close();
    std::shared_ptr<toast_detail::Channel> channel_;
};

std::pair<Notifier, ToastReceiver> make_toast_queue();

}  // namespace veilmark
