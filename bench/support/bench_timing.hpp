// What every benchmark times with: the steady clock, milliseconds since a
// moment, and the median of a run's figures. Portable.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace veilmark::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace veilmark::bench
