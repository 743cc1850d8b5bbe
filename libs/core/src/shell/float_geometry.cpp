#include "veilmark/core/shell/float_geometry.hpp"

#include <algorithm>

namespace veilmark {

ScreenPoint clamp_to_monitor(ScreenPoint position, const ScreenRect& area) {
    // In 64 bits: a rectangle at the edge of the coordinate range must not wrap.
    const std::int64_t max_x = std::max<std::int64_t>(area.left, std::int64_t{area.right} - kFloatButtonSize);
    const std::int64_t max_y = std::max<std::int64_t>(area.top, std::int64_t{area.bottom} - kFloatButtonSize);
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(position.x, area.left, max_x)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(position.y, area.top, max_y))};
}

ScreenPoint float_start_position(const ScreenRect& work_area) {
    return clamp_to_monitor({work_area.right - kFloatStartInset, work_area.bottom - kFloatStartInset}, work_area);
}

}  // namespace veilmark
