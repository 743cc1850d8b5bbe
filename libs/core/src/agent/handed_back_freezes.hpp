// Freezes that the effects worker hands back, on their way to the agent:
// the worker adds them on its own thread and wakes the agent, which takes
// them on the agent's thread. Shared with the worker, which may outlive the
// agent (a stop that gave up waiting for it).
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "veilmark/core/effects/effect_job.hpp"

namespace veilmark {

class HandedBackFreezes {
public:
    void add(const FreezeHandedBack& freeze) {
        std::lock_guard lock(mutex_);
        freezes_.push_back(freeze);
        waiting_.store(true);
    }
    std::vector<FreezeHandedBack> take() {
        std::lock_guard lock(mutex_);
        waiting_.store(false);
        return std::exchange(freezes_, {});
    }
    // Some are waiting to be taken (without the lock).
    bool waiting() const { return waiting_.load(); }

private:
    std::mutex mutex_;
    std::vector<FreezeHandedBack> freezes_;
    std::atomic<bool> waiting_{false};
};

}  // namespace veilmark
