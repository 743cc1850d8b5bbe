// Matching mouse input against the mouse triggers: clicks of a configured
// button counted within the configured multi-click time, and a pointer
// reaching an enabled screen corner (optionally only with a quick flick).
// Pure functions; the clock is passed in as milliseconds of a monotonic tick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "veilmark/core/shell/float_geometry.hpp"  // ScreenPoint, ScreenRect (right and bottom exclusive)

namespace veilmark {

// The corner bits published to the mouse hook.
namespace corner_bit {
inline constexpr std::uint32_t top_left = 0x08;
inline constexpr std::uint32_t top_right = 0x10;
inline constexpr std::uint32_t bottom_left = 0x20;
inline constexpr std::uint32_t bottom_right = 0x40;
inline constexpr std::uint32_t fast_only = 0x80;
inline constexpr std::uint32_t any_corner = 0x78;
}  // namespace corner_bit

// A corner zone reaches this far in from both edges of the monitor.
inline constexpr std::int32_t kCornerZonePx = 10;
// After a corner fired, further corner hits are ignored this long.
inline constexpr std::uint64_t kCornerCooldownMs = 1000;
// A flick: the last two moves at most this far apart...
inline constexpr std::uint64_t kFlickMaxIntervalMs = 120;
// ...and at least this fast, in pixels per millisecond.
inline constexpr float kFlickMinSpeed = 1.5f;

// The monitor rectangle around a point, or none.
using MonitorLookup = std::optional<ScreenRect> (*)(ScreenPoint);

// What the mouse hook remembers between moves.
struct CornerTracker {
    std::uint64_t last_corner_ms = 0;
    std::uint64_t last_move_ms = 0;  // 0: no move seen since the hook was installed
    ScreenPoint last_move_point;
};

// One pointer move. Records the move, then tells whether it fires a corner:
// outside the cool-down, inside an enabled corner zone of its monitor, and,
// with fast_only, reached in a flick. A firing move starts the cool-down.
bool corner_move(CornerTracker& tracker, std::uint32_t corner_bits, ScreenPoint point, std::uint64_t now_ms,
                 MonitorLookup monitor_rect_at);

inline constexpr std::size_t kMouseSlotCount = 5;

enum class MouseSlot : std::uint8_t { Left = 0, Middle = 1, Right = 2, Side1 = 3, Side2 = 4 };

struct MouseButtonSlot {
    bool enabled = false;
    std::uint8_t clicks = 1;   // 1 to 3
    std::uint32_t mods = 0;    // hotkey_mod bits; 0: held modifiers do not matter
    std::uint32_t count = 0;   // clicks counted so far
    std::uint64_t last_click_ms = 0;
};

struct MouseSettings {
    std::array<MouseButtonSlot, kMouseSlotCount> slots{};
    std::uint32_t multi_click_ms = 350;
};

// One button down. `current_mods` gives the held modifiers (hotkey_mod
// bits); it is asked only when the slot names modifiers. True when this
// click completes the slot's click count (the count then starts again).
template <typename ModsFn>
bool count_click(MouseSettings& settings, MouseSlot which, std::uint64_t now_ms, ModsFn current_mods) {
    MouseButtonSlot& slot = settings.slots[static_cast<std::size_t>(which)];
    if (!slot.enabled) return false;
    if (slot.mods != 0 && current_mods() != slot.mods) {
        slot.count = 0;
        return false;
    }
    if (slot.count == 0 || now_ms - slot.last_click_ms > settings.multi_click_ms) {
        slot.count = 1;
    } else {
        ++slot.count;
    }
    slot.last_click_ms = now_ms;
    if (slot.count >= slot.clicks) {
        slot.count = 0;
        return true;
    }
    return false;
}

}  // namespace veilmark
