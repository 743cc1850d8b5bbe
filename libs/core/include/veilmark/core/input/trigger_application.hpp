// Bringing the triggers and the visible parts in line with the configuration
// and the monitoring switch: hotkeys and keyboard-hook bindings, the mouse
// and corner settings with the mouse hook, the idle timer, the floating
// button and the tray icon. Runs on the agent thread; the system and the
// agent's parts are reached through a TriggerPort.
#pragma once

#include <cstdint>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/input/mouse_matching.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

// The part of the agent's state that the triggers follow.
struct TriggerState {
    bool monitoring = true;          // hotkeys, hook bindings and mouse triggers are active
    bool hotkeys_registered = false;
    std::vector<TakenHotkey> reported_taken_hotkeys;  // survives reloads
};

inline constexpr std::uint32_t kIdleCheckPeriodMs = 5000;

class TriggerPort : public HotkeyPort {
public:
    // What the mouse hook reads.
    virtual void publish_corner_bits(std::uint32_t bits) = 0;
    virtual void publish_mouse_settings(const MouseSettings& settings) = 0;
    // Asks the hook thread to install or remove the mouse hook; whether it
    // is installed afterwards (false without a hook thread).
    virtual bool request_mouse_hook(bool install) = 0;
    // Kills the idle timer, then starts it again (every kIdleCheckPeriodMs)
    // when `enabled`.
    virtual void restart_idle_timer(bool enabled) = 0;

    virtual bool float_button_exists() = 0;
    // A failure leaves the button absent; the next application tries again.
    virtual void create_float_button() = 0;
    virtual void destroy_float_button() = 0;

    virtual bool tray_icon_exists() = 0;
    // Picture and tooltip of a present icon.
    virtual void compose_tray_icon() = 0;
    // Adds the icon (retrying by timer when the first add fails).
    virtual void create_tray_icon() = 0;
    // Removes the icon, cancels a pending single click, stops the retry timer.
    virtual void drop_tray_icon() = 0;
};

// Enabled corners and the fast-only bit, as the mouse hook reads them.
std::uint32_t corner_mask(const Setting& setting);

// The five button slots (left, middle, right, side1, side2) and the
// multi-click time; 0 clicks count as 1, the modifier text gives the bits
// it names.
MouseSettings mouse_settings_of(const MouseSetting& mouse);

// The mouse hook is wanted while monitoring when a button or a corner is on.
bool mouse_hook_wanted(const Setting& setting, bool monitoring);

// Arms or disarms the hotkeys when monitoring changed, then setup_ui_parts.
// A configuration change reaches armed hotkeys only after they were
// disarmed (a reload does that first).
void apply_config(const Config& config, TriggerState& state, TriggerPort& port, const Notifier& notifier);

// The mouse triggers and hook, the idle timer, the floating button and the tray.
void setup_ui_parts(const Config& config, bool monitoring, TriggerPort& port);

}  // namespace veilmark
