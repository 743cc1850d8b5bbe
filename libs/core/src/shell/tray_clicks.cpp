/*
 * Turns tray mouse messages into actions and tells a single left click from a double click. When a
 * double-click action is set, a left button-up only marks a click as pending and starts a timer.
 * If the timer fires first, on_tray_click_timer runs the left action. A double click instead
 * cancels the pending click, stops the timer and swallows the button-up that follows it.
 */
#include "veilmark/core/shell/tray_clicks.hpp"

namespace veilmark {

TrayClickStep on_tray_mouse_message(TrayClickState& state, std::uint32_t mouse_message, const TrayClicks& clicks) {
    TrayClickStep step;
    switch (mouse_message) {
        case kTrayLeftButtonUp:
            // The button-up that follows a double click is consumed once, so it does not start a
            // new single click.
            if (state.swallow_tray_up) {
                state.swallow_tray_up = false;
            } else if (clicks.double_ != "none") {
                state.pending_tray_click = true;
                step.start_click_timer = true;
            } else {
                // With no double-click action the left action runs at once, with no wait.
                step.run = clicks.left;
            }
            break;
        case kTrayLeftDoubleClick:
            cancel_tray_click(state);
            step.kill_click_timer = true;
            state.swallow_tray_up = true;
            step.run = clicks.double_;
            break;
        case kTrayRightButtonUp:
            step.run = clicks.right;
            break;
        default:
            break;
    }
    return step;
}

// Gives the left action at most once per pending click. The flag is cleared before returning, so a
// late second timer gives nothing.
std::optional<std::string> on_tray_click_timer(TrayClickState& state, const TrayClicks& clicks) {
    const bool was_pending = state.pending_tray_click;
    cancel_tray_click(state);
    if (!was_pending) return std::nullopt;
    return clicks.left;
}

void cancel_tray_click(TrayClickState& state) { state.pending_tray_click = false; }

// Unknown texts map to None.
TrayAction tray_action(std::string_view text) {
    if (text == "toggle") return TrayAction::Toggle;
    if (text == "menu") return TrayAction::Menu;
    if (text == "settings") return TrayAction::Settings;
    return TrayAction::None;
}

}  // namespace veilmark
