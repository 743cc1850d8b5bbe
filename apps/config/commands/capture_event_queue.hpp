// The queue from the key-capture hook to the forwarder: unbounded, one
// sender, one receiver. Once closed, sends are dropped and the receiver
// drains what is left, then learns that nothing more will come.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "commands/capture_hook_state.hpp"

namespace veilmark::config {

class CaptureEventQueue {
public:
    // Never blocks; dropped after close().
    void send(const CaptureKeyEvent& event);
    // The sender is gone: wakes the receiver.
    void close();
    // The next event, waiting for one; none once closed and empty.
    std::optional<CaptureKeyEvent> receive();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CaptureKeyEvent> events_;
    bool closed_ = false;
};

}  // namespace veilmark::config
