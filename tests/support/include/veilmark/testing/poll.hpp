// Waiting for a condition in a test: poll it with a deadline instead of a
// fixed sleep, so that a loaded machine only makes the test slower.
#pragma once

#include <chrono>
#include <thread>

namespace veilmark::testing {

// Polls the condition every `interval` until it holds (true) or `limit` has
// passed (false).
template <typename Condition>
bool poll_until(Condition&& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace veilmark::testing
