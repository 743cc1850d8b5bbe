/*
 * Queue of IpcRequest from pipe sessions to the agent: senders and the receiver share one
 * RequestChannel guarded by its mutex. send appends at the back, try_receive takes from the front
 * and drain takes everything, so requests are handled in arrival order. Closing the receiver
 * refuses later sends and destroys whatever was queued, which drops each request's reply sender.
 */
#include <deque>
#include <mutex>

#include "veilmark/core/ipc/ipc_request.hpp"

namespace veilmark {
namespace ipc_detail {

struct RequestChannel {
    std::mutex mutex;
    std::deque<IpcRequest> queued;
    bool closed = false;
};

}  // namespace ipc_detail

std::pair<IpcRequestSender, IpcRequestReceiver> make_ipc_request_queue() {
    auto channel = std::make_shared<ipc_detail::RequestChannel>();
    return {IpcRequestSender(channel), IpcRequestReceiver(channel)};
}

// On failure the request is handed back, so the caller still owns it and its reply sender.
std::expected<void, IpcRequest> IpcRequestSender::send(IpcRequest request) const {
    if (!channel_) return std::unexpected(std::move(request));
    std::lock_guard lock(channel_->mutex);
    if (channel_->closed) return std::unexpected(std::move(request));
    channel_->queued.push_back(std::move(request));
    return {};
}

// Closes the channel it held before taking the other one, so requests queued there are dropped and
// their waiters woken.
IpcRequestReceiver& IpcRequestReceiver::operator=(IpcRequestReceiver&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

IpcRequestReceiver::~IpcRequestReceiver() { close(); }

void IpcRequestReceiver::close() {
    if (!channel_) return;
    std::deque<IpcRequest> dropped;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->closed = true;
        dropped.swap(channel_->queued);
    }
    // Dropped outside the lock: their reply senders wake the waiting clients.
    dropped.clear();
}

std::optional<IpcRequest> IpcRequestReceiver::try_receive() {
    if (!channel_) return std::nullopt;
    std::lock_guard lock(channel_->mutex);
    if (channel_->queued.empty()) return std::nullopt;
    IpcRequest request = std::move(channel_->queued.front());
    channel_->queued.pop_front();
    return request;
}

// Takes everything queued under one lock without closing the channel, so later sends still
// succeed.
std::vector<IpcRequest> IpcRequestReceiver::drain() {
    std::vector<IpcRequest> out;
    if (!channel_) return out;
    std::lock_guard lock(channel_->mutex);
    out.reserve(channel_->queued.size());
    for (IpcRequest& request : channel_->queued) out.push_back(std::move(request));
    channel_->queued.clear();
    return out;
}

}  // namespace veilmark
