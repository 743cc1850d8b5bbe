// How often the agent looks again at what a hide or a show left to follow:
// process effects held back while a window of their process shows, and
// commands still on their way to slow programs. Soon at first, and again
// soon while the looks find something changed; sparser while nothing
// changes, so that a program that never carries out its commands does not
// keep core awake. Held effects are looked at more often than commands
// alone: a program waits for its freeze no longer than it must.
#pragma once

#include <algorithm>
#include <chrono>

namespace veilmark {

class FollowUpPace {
public:
    static constexpr std::chrono::milliseconds kFirst{200};
    static constexpr std::chrono::milliseconds kLongestWhileHeld{2000};
    static constexpr std::chrono::milliseconds kLongest{10000};

    // Something new to follow: the next look comes soon.
    void restart() { interval_ = kFirst; }
    std::chrono::milliseconds interval() const { return interval_; }
    // The time to the next look, after one that found something changed
    // (`progress`) or not; `effects_held` while effects still wait.
    std::chrono::milliseconds after_look(bool progress, bool effects_held) {
        interval_ = progress ? kFirst : std::min(interval_ * 2, effects_held ? kLongestWhileHeld : kLongest);
        return interval_;
    }

private:
    std::chrono::milliseconds interval_ = kFirst;
};

}  // namespace veilmark
