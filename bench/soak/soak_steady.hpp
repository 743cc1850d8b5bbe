// Whether a condition has held without a break for a given time: the slow
// helper's windows can all show (or all be gone) for a moment between core's
// commands still queued in it, so a look that finds them so counts only
// once they have stayed so.
#pragma once

#include "soak_report.hpp"

namespace veilmark::soak {

class SteadyFor {
public:
    explicit SteadyFor(Clock::duration length) : length_(length) {}

    // Given the condition as it is now: true once it has held for the length.
    bool held(bool now) {
        if (!now) {
            since_ = kNotHeld;
            return false;
        }
        if (since_ == kNotHeld) since_ = Clock::now();
        return Clock::now() - since_ >= length_;
    }

private:
    static constexpr Clock::time_point kNotHeld = Clock::time_point::max();
    Clock::duration length_;
    Clock::time_point since_ = kNotHeld;
};

}  // namespace veilmark::soak
