// The freezes that the effects worker holds back because their process still
// shows a window: each waits, in the order it was held, for the next retry,
// which comes one period after the last. Bookkeeping only; the executor
// decides what a retry does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace veilmark {

struct HeldFreeze {
    std::uint32_t pid = 0;
    bool enhanced = false;
    // The process's creation time when the freeze was held (0: unreadable),
    // so that a retry never reaches a later process given the same id.
    std::int64_t created_at = 0;
    // A TrimWorkingSet arrived while the freeze was held: it follows the
    // freeze, or goes with it.
    bool trim_after = false;
    friend bool operator==(const HeldFreeze&, const HeldFreeze&) = default;
};

class HeldFreezes {
public:
    explicit HeldFreezes(std::chrono::milliseconds period) : period_(period) {}

    // Holds the freeze; false, and nothing changes, when one is held for its
    // process already. The first one held sets the next retry.
    bool hold(const HeldFreeze& freeze, std::chrono::steady_clock::time_point now);
    HeldFreeze* find(std::uint32_t pid);
    // Takes the process's freeze out; none when none is held.
    std::optional<HeldFreeze> release(std::uint32_t pid);
    // Takes every freeze out, in the order they were held.
    std::vector<HeldFreeze> release_all();

    bool empty() const { return held_.empty(); }
    std::vector<std::uint32_t> pids() const;

    // When the held freezes are tried again; none while nothing is held.
    std::optional<std::chrono::steady_clock::time_point> next_retry() const { return next_retry_; }
    // A retry round has ended: the next comes one period after `now`.
    void retried(std::chrono::steady_clock::time_point now);

private:
    std::chrono::milliseconds period_;
    std::vector<HeldFreeze> held_;
    std::optional<std::chrono::steady_clock::time_point> next_retry_;
};

}  // namespace veilmark
