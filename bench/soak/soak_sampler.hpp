// Invariant 1, watched all through a sequence from a thread of its own:
// no window shows of a process that core suspended. Every ~150 ms it reads
// each living helper's heartbeat counter and counts its process's visible
// windows, without waiting for anything; a helper that shows a window while
// its heartbeat has not moved since the sample before, on two samples in a
// row, is the failure.
//
// Two more things are watched on the same samples:
// - a helper that another tool holds suspended (outside-suspend) is left
//   out of that rule, since core cannot make it show or hide anything;
//   instead its heartbeat must stay where it stood when the hold began
//   (core resuming it below the other tool's count would let it run). Once
//   the hold ends the rule counts again from the next sample;
// - a window that its program hid itself (self-hide) must not become
//   visible while the step holds it so: core never shows it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "soak_helpers.hpp"
#include "soak_report.hpp"

namespace veilmark::soak {

class Sampler {
public:
    explicit Sampler(HelperSet& helpers);
    ~Sampler();  // stops the thread
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    std::optional<Failure> failure() const;
    std::int64_t samples() const { return samples_.load(); }

private:
    struct Last {
        LONG beat = 0;
        int strikes = 0;  // samples in a row with windows showing and no beat
        Clock::time_point moved_at{};
    };
    void run();
    void sample();

    HelperSet& helpers_;
    std::map<DWORD, Last> last_;  // by helper pid; the sampler's thread only
    mutable std::mutex failure_mutex_;
    std::optional<Failure> failure_;
    std::atomic<std::int64_t> samples_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace veilmark::soak
