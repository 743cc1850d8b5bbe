// Where the floating button may sit: always wholly inside a monitor's work
// area when it fits.
#pragma once

#include <cstdint>

namespace veilmark {

inline constexpr std::int32_t kFloatButtonSize = 64;
// The start position's distance from the work area's right and bottom edges.
inline constexpr std::int32_t kFloatStartInset = 88;

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// x into [left, max(left, right - 64)], y into [top, max(top, bottom - 64)].
ScreenPoint clamp_to_monitor(ScreenPoint position, const ScreenRect& area);

// (right - 88, bottom - 88), clamped.
ScreenPoint float_start_position(const ScreenRect& work_area);

}  // namespace veilmark
