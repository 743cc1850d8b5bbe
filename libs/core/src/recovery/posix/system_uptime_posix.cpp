/*
 * Milliseconds since boot from CLOCK_BOOTTIME, which also counts time spent suspended, or 0 when
 * the clock cannot be read.
 */
#include <time.h>

#include "veilmark/core/recovery/recovery_writer.hpp"

namespace veilmark {

std::uint64_t system_uptime_ms() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

}  // namespace veilmark
