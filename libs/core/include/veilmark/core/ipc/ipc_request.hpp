// What the pipe thread hands to the agent: one parsed command with a one-shot
// reply channel, on the agent's multi-producer request queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {

namespace ipc_detail {
struct ReplySlot;
struct RequestChannel;
}  // namespace ipc_detail

class ReplyReceiver;

// The sending end of a reply channel: carries exactly one Response. Dropping
// it unsent tells the waiting side that no answer will come.
class ReplySender {
public:
    ReplySender() = default;
    ReplySender(ReplySender&& other) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();

    // Delivers the reply; false when it cannot be heard any more (the waiting
    // side gave up or is gone) or when this sender is empty or already used.
    bool send(Response response);

private:
    friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
    explicit ReplySender(std::shared_ptr<ipc_detail::ReplySlot> slot) : slot_(std::move(slot)) {}
    void drop();
    std::shared_ptr<ipc_detail::ReplySlot> slot_;
};

// The receiving end of a reply channel.
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&& other) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver();

    // The reply; none when the deadline passes first or the sender was
    // dropped without sending. A reply sent later is lost.
    std::optional<Response> wait_until(std::chrono::steady_clock::time_point deadline);

private:
    friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
    explicit ReplyReceiver(std::shared_ptr<ipc_detail::ReplySlot> slot) : slot_(std::move(slot)) {}
    void drop();
    std::shared_ptr<ipc_detail::ReplySlot> slot_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();

// One request for the agent. `client_pid` is the process at the other end of
// the pipe (0 when unknown). `client_privileged` says whether that client may
// register an elevated autostart task or show and hide windows by handle
// (see client_check.hpp); the agent refuses those commands otherwise. The
// client is examined only for such commands; for every other one it is false.
// `answer_by` is when the waiting side stops waiting for the reply (none: no
// limit known).
struct IpcRequest {
    Command command;
    ReplySender reply;
    std::uint32_t client_pid = 0;
    bool client_privileged = false;
    std::optional<std::chrono::steady_clock::time_point> answer_by;
    // Further lines of the same client were already received behind this one.
    bool more_lines_follow = false;
};

class IpcRequestReceiver;

// A sending end of the agent's request queue; copies share the queue.
class IpcRequestSender {
public:
    IpcRequestSender() = default;

    // Queues the request; hands it back when the queue is closed (the
    // receiving end is gone) or this sender is empty.
    std::expected<void, IpcRequest> send(IpcRequest request) const;

private:
    friend std::pair<IpcRequestSender, IpcRequestReceiver> make_ipc_request_queue();
    explicit IpcRequestSender(std::shared_ptr<ipc_detail::RequestChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<ipc_detail::RequestChannel> channel_;
};

// The receiving end, owned by the agent. Destroying it closes the queue:
// later sends fail, and requests still queued are dropped, which tells their
// waiting clients that no answer will come.
class IpcRequestReceiver {
public:
    IpcRequestReceiver(IpcRequestReceiver&& other) noexcept = default;
    IpcRequestReceiver& operator=(IpcRequestReceiver&& other) noexcept;
    IpcRequestReceiver(const IpcRequestReceiver&) = delete;
    IpcRequestReceiver& operator=(const IpcRequestReceiver&) = delete;
    ~IpcRequestReceiver();

    // The oldest queued request, without waiting.
    std::optional<IpcRequest> try_receive();
    // Every queued request, oldest first, without waiting.
    std::vector<IpcRequest> drain();
    // Closes the queue now (as the destructor does).
    void close();

private:
    friend std::pair<IpcRequestSender, IpcRequestReceiver> make_ipc_request_queue();
    explicit IpcRequestReceiver(std::shared_ptr<ipc_detail::RequestChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<ipc_detail::RequestChannel> channel_;
};

std::pair<IpcRequestSender, IpcRequestReceiver> make_ipc_request_queue();

}  // namespace veilmark
