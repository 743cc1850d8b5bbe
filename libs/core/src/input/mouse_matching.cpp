/*
 * Decides whether a mouse move counts as a hot-corner trigger. The point must lie on a monitor,
 * inside an enabled corner zone, and outside the cooldown after the last trigger; when fast_only
 * is set it must also be reached by a flick. corner_move keeps the last move and the last trigger
 * in the tracker that the caller passes on each call.
 */
#include "veilmark/core/input/mouse_matching.hpp"

#include <cmath>

namespace veilmark {
namespace {

// The corner bits of the zones the point lies in (on a very small monitor
// the zones overlap), 0 outside every zone.
std::uint32_t corner_zones(const ScreenRect& rect, ScreenPoint p) {
    // The comparisons are inclusive, so a point exactly kCornerZonePx from an edge still counts.
    const bool left = p.x <= rect.left + kCornerZonePx;
    const bool right = p.x >= rect.right - kCornerZonePx;
    const bool top = p.y <= rect.top + kCornerZonePx;
    const bool bottom = p.y >= rect.bottom - kCornerZonePx;
    std::uint32_t zones = 0;
    if (top && left) zones |= corner_bit::top_left;
    if (top && right) zones |= corner_bit::top_right;
    if (bottom && left) zones |= corner_bit::bottom_left;
    if (bottom && right) zones |= corner_bit::bottom_right;
    return zones;
}

bool is_flick(std::uint64_t previous_ms, ScreenPoint previous, std::uint64_t now_ms, ScreenPoint point) {
    // A previous time of zero means no earlier move is known; a clock that went backwards gives dt
    // 0 and no flick.
    if (previous_ms == 0) return false;
    const std::uint64_t dt = now_ms > previous_ms ? now_ms - previous_ms : 0;
    if (dt < 1 || dt > kFlickMaxIntervalMs) return false;
    const float dx = static_cast<float>(point.x) - static_cast<float>(previous.x);
    const float dy = static_cast<float>(point.y) - static_cast<float>(previous.y);
    // Speed is in pixels per millisecond: 300 pixels in 10 ms gives 30.
    return std::sqrt(dx * dx + dy * dy) / static_cast<float>(dt) >= kFlickMinSpeed;
}

}  // namespace

bool corner_move(CornerTracker& tracker, std::uint32_t corner_bits, ScreenPoint point, std::uint64_t now_ms,
                 MonitorLookup monitor_rect_at) {
    const std::uint64_t previous_ms = tracker.last_move_ms;
    const ScreenPoint previous_point = tracker.last_move_point;
    // The move is stored before any early return, so the flick check always compares against the
    // move just before this one, even during the cooldown.
    tracker.last_move_ms = now_ms;
    tracker.last_move_point = point;

    if (now_ms - tracker.last_corner_ms < kCornerCooldownMs) return false;
    const std::optional<ScreenRect> rect = monitor_rect_at(point);
    if (!rect) return false;
    // Right and bottom edges are exclusive, as they are for the rectangle from the monitor lookup.
    if (point.x < rect->left || point.x >= rect->right || point.y < rect->top || point.y >= rect->bottom) return false;
    if ((corner_zones(*rect, point) & corner_bits) == 0) return false;
    if ((corner_bits & corner_bit::fast_only) != 0 && !is_flick(previous_ms, previous_point, now_ms, point)) return false;
    // The cooldown restarts only on a trigger.
    tracker.last_corner_ms = now_ms;
    return true;
}

}  // namespace veilmark
