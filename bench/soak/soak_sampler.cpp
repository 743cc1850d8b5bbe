/*
 * Runs a background thread that samples every live helper about every 150 ms, holding the helper
 * set's lock, and records the first broken invariant; after that the thread stops. For each helper
 * it checks, in order, for a window its program hid itself that is visible again, a heartbeat that
 * moved while another tool held the helper suspended, and windows showing while the heartbeat
 * stood still for two samples in a row. The heartbeat history in last_ is touched only by this
 * thread, while failure() reads failure_ under its own mutex from other threads.
 */
#include "soak_sampler.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {
constexpr auto kInterval = 150ms;
constexpr int kStrikes = 2;
}  // namespace

// The thread starts here and runs until the destructor sets stop_ and joins it; the sleep in run()
// can delay that join by up to 150 ms.
Sampler::Sampler(HelperSet& helpers) : helpers_(helpers), thread_([this] { run(); }) {}

Sampler::~Sampler() {
    stop_.store(true);
    thread_.join();
}

std::optional<Failure> Sampler::failure() const {
    std::lock_guard hold(failure_mutex_);
    // Returned by copy, so the caller keeps no lock.
    return failure_;
}

void Sampler::run() {
    while (!stop_.load()) {
        sample();
        {
            std::lock_guard hold(failure_mutex_);
            if (failure_) return;  // the first failure is the one reported
        }
        std::this_thread::sleep_for(kInterval);
    }
}

void Sampler::sample() {
    std::lock_guard hold(helpers_.lock());
    const auto now = Clock::now();
    for (const Helper& helper : helpers_.helpers()) {
        const DWORD pid = helper.busy->pid();
        if (!helper.alive) {
            // A dead helper's history is dropped, so a pid later reused starts from a fresh
            // baseline.
            last_.erase(pid);
            continue;
        }
        for (HWND window : helper.self_hidden) {
            if (!IsWindowVisible(window)) continue;
            std::lock_guard hold_failure(failure_mutex_);
            failure_ = Failure{"invariant 6: core showed back a window that its program had hidden itself",
                               "the " + helper.plan.role + " helper (pid " + std::to_string(pid) + ") hid window " +
                                   std::to_string(reinterpret_cast<std::intptr_t>(window)) +
                                   " itself, and it is visible again (" + std::to_string(helper.self_hidden.size()) +
                                   " window(s) hidden by the program)"};
            return;
        }
        if (helper.held_outside_at_beat) {
            // Looked at afresh once the hold ends.
            last_.erase(pid);
            samples_.fetch_add(1);
            const LONG beat = helper.busy->heartbeat_count();
            if (beat == *helper.held_outside_at_beat) continue;
            std::lock_guard hold_failure(failure_mutex_);
            failure_ = Failure{"invariant 7: the helper ran while another tool held it suspended",
                               "the " + helper.plan.role + " helper (pid " + std::to_string(pid) +
                                   ") was held suspended by another tool with its heartbeat at " +
                                   std::to_string(*helper.held_outside_at_beat) + ", and it has moved to " +
                                   std::to_string(beat) + ": core resumed a suspension that it had not made"};
            return;
        }
        const std::size_t showing = helper.busy->process_windows_showing();
        const LONG beat = helper.busy->heartbeat_count();
        samples_.fetch_add(1);
        const auto known = last_.find(pid);
        if (known == last_.end()) {
            // First sight of a pid only records a baseline; a strike needs an earlier beat to
            // compare with.
            last_[pid] = Last{beat, 0, now};
            continue;
        }
        Last& last = known->second;
        const bool moved = beat != last.beat;
        if (moved) last.moved_at = now;
        // Example: beats 5, 5, 5 with windows showing give strikes 1 and then 2, so the failure is
        // reported at the third sample, about 300 ms after the baseline; a moved beat or no
        // windows showing resets the count to 0.
        last.strikes = (!moved && showing > 0) ? last.strikes + 1 : 0;
        last.beat = beat;
        if (last.strikes >= kStrikes) {
            // Measured from the last move, which is the baseline time if the beat never moved.
            const auto still_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - last.moved_at).count();
            std::lock_guard hold_failure(failure_mutex_);
            failure_ =
                Failure{"invariant 1: a visible window of a suspended process",
                        "the " + helper.plan.role + " helper (pid " + std::to_string(pid) + ", " +
                            std::to_string(helper.plan.windows) + " windows) shows " + std::to_string(showing) +
                            " window(s) while its heartbeat has stood at " + std::to_string(beat) + " for " +
                            std::to_string(still_for) + " ms (" + std::to_string(last.strikes) + " samples in a row)" +
                            (helper.hanging() ? "; its windows are in their 8 s hang" : "")};
            return;
        }
    }
}

}  // namespace veilmark::soak
