// What a click on the tray icon does: a single click waits for the
// double-click time (unless no double-click action is set) so that a double
// click runs only its own action; the button-up after a double click is
// swallowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/config.hpp"

namespace veilmark {

// Mouse messages the icon reports in the callback's lParam.
inline constexpr std::uint32_t kTrayLeftButtonUp = 0x0202;
inline constexpr std::uint32_t kTrayLeftDoubleClick = 0x0203;
inline constexpr std::uint32_t kTrayRightButtonUp = 0x0205;

// Kept in the agent's state between callbacks.
struct TrayClickState {
    bool pending_tray_click = false;
    bool swallow_tray_up = false;
};

// What the agent does after one callback.
struct TrayClickStep {
    std::optional<std::string> run;  // the action text to run now
    bool start_click_timer = false;  // start the single-click timer (double-click time)
    bool kill_click_timer = false;   // a pending single click is cancelled
};

TrayClickStep on_tray_mouse_message(TrayClickState& state, std::uint32_t mouse_message, const TrayClicks& clicks);

// The single-click timer fired (the caller kills it): the left action when
// a click was still pending.
std::optional<std::string> on_tray_click_timer(TrayClickState& state, const TrayClicks& clicks);

// Cancels a pending single click (the caller kills the timer).
void cancel_tray_click(TrayClickState& state);

enum class TrayAction : std::uint8_t { None, Toggle, Menu, Settings };

// "toggle", "menu" and "settings"; every other text, "none" included, is None.
TrayAction tray_action(std::string_view text);

}  // namespace veilmark
