/*
 * Carries out the trigger port's requests on the agent window. Tables go to the input hooks, the
 * idle check runs as a window timer, and the float button and tray icon live in the window's
 * parts.
 */
#include "veilmark/core/input/system_trigger_port.hpp"

#include "veilmark/core/input/input_tables.hpp"
#include "veilmark/core/shell/agent_ids.hpp"

namespace veilmark {

void SystemTriggerPort::publish_corner_bits(std::uint32_t bits) { input_tables().publish_corner_bits(bits); }

void SystemTriggerPort::publish_mouse_settings(const MouseSettings& settings) {
    input_tables().publish_mouse_settings(settings);
}

bool SystemTriggerPort::request_mouse_hook(bool install) { return veilmark::request_mouse_hook(hooks_, install); }

void SystemTriggerPort::restart_idle_timer(bool enabled) {
    // Killing the timer first means that enabling it twice restarts the period, and that no timer
    // is left running once it is disabled.
    KillTimer(window_, TIMER_AUTO_HIDE);
    if (enabled) SetTimer(window_, TIMER_AUTO_HIDE, kIdleCheckPeriodMs, nullptr);
}

bool SystemTriggerPort::float_button_exists() { return parts_.float_button.has_value(); }

void SystemTriggerPort::create_float_button() {
    // A failed create leaves no button.
    if (auto button = FloatWindow::create(window_)) parts_.float_button = std::move(*button);
}

void SystemTriggerPort::destroy_float_button() { parts_.float_button.reset(); }

bool SystemTriggerPort::tray_icon_exists() { return parts_.tray != nullptr; }

void SystemTriggerPort::compose_tray_icon() {
    if (parts_.tray) parts_.tray->compose(parts_.badge_cache, parts_.look);
}

void SystemTriggerPort::create_tray_icon() { parts_.tray = TrayIcon::create(window_, parts_.badge_cache, parts_.look); }

void SystemTriggerPort::drop_tray_icon() {
    // Dropping the icon also cancels a pending tray click and the tray retry timer.
    veilmark::drop_tray_icon(parts_.tray);
    cancel_tray_click(window_, parts_.tray_clicks);
    KillTimer(window_, TIMER_TRAY_RETRY);
}

}  // namespace veilmark
