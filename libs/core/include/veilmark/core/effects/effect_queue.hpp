// The effects queue: unbounded, many senders, one receiver, with a wait that
// tells a time-out from a queue that every sender has left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "veilmark/core/effects/effect_job.hpp"

namespace veilmark {

class EffectQueue {
public:
    struct TimedOut {};
    struct Closed {};
    using Next = std::variant<EffectJob, TimedOut, Closed>;

    // Appends a job; false (and the job is dropped) when the receiver is gone
    // or a Stop has been queued, behind which nothing runs.
    bool push(EffectJob job);
    // The next job; Closed once the senders have left and the queue is empty;
    // TimedOut when the deadline passes first (no deadline: wait for ever).
    Next pop(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Takes every Unfreeze job still queued, in queue order, without
    // waiting; the other jobs keep their places.
    std::vector<effect::Unfreeze> take_unfreezes();

    // The senders have left.
    void close_sending();
    // The receiver has left; later pushes fail.
    void close_receiving();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<EffectJob> jobs_;
    bool sending_closed_ = false;
    bool receiving_closed_ = false;
    bool stop_queued_ = false;
};

}  // namespace veilmark
