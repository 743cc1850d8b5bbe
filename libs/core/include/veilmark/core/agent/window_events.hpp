// Keeping the hidden records true to what their windows do: a window that
// was closed, shown again, hidden or renamed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

// The window-level events the agent listens to (the system's event ids).
inline constexpr std::uint32_t kEventObjectDestroy = 0x8001;
inline constexpr std::uint32_t kEventObjectShow = 0x8002;
inline constexpr std::uint32_t kEventObjectHide = 0x8003;
inline constexpr std::uint32_t kEventObjectNameChange = 0x800C;

// What the caller must do after an event changed the records.
struct WindowEventFollowUp {
    bool update_recovery = false;
    bool refresh_tray = false;

    friend bool operator==(const WindowEventFollowUp&, const WindowEventFollowUp&) = default;
};

// Applies one event to the records and to the window rules bound to the
// window (rule titles change in memory only). `title_of` reads a window's
// title as enumeration does (the untitled text when it has none).
// `occurred_at` is when the event happened by the clock of `windows`, and
// how far that can be off (none: now, off by the system's tick). The
// events of one window come in the order they happened, possibly after
// later commands: each show or hide is first placed against core's
// commands on their way, and only a show that is none of their landings,
// and not from before or between them, is the program's; while a hide of
// core's may still be on its way, the window keeps its record.
WindowEventFollowUp handle_window_event(std::uint32_t event, std::int64_t hwnd, HiddenState& state,
                                        std::vector<WindowRule>& rules, WindowOps& windows,
                                        const std::function<std::string(std::int64_t)>& title_of,
                                        std::optional<ReportTime> occurred_at = {});

}  // namespace veilmark
