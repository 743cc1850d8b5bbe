/*
 * Turns a loaded configuration into the state of the trigger parts through a TriggerPort. Hotkey
 * registration follows the monitoring flag. setup_ui_parts then makes the mouse hook and its
 * published tables, the idle timer, the float button and the tray icon match the settings.
 * apply_config is the entry point and always ends by calling setup_ui_parts.
 */
#include "veilmark/core/input/trigger_application.hpp"

#include <algorithm>

#include "veilmark/common/config_words.hpp"
#include "veilmark/common/hotkey_text.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {
namespace {

MouseButtonSlot slot_of(const MouseButton& button) {
    MouseButtonSlot slot;
    slot.enabled = button.enabled;
    // A click count of zero is treated as a single click.
    slot.clicks = std::max<std::uint8_t>(button.clicks, 1);
    slot.mods = modifiers_of_text(button.modifiers);
    return slot;
}

}  // namespace

std::uint32_t corner_mask(const Setting& setting) {
    std::uint32_t bits = 0;
    if (setting.top_left_hide) bits |= corner_bit::top_left;
    if (setting.top_right_hide) bits |= corner_bit::top_right;
    if (setting.bottom_left_hide) bits |= corner_bit::bottom_left;
    if (setting.bottom_right_hide) bits |= corner_bit::bottom_right;
    if (setting.corner_fast_only) bits |= corner_bit::fast_only;
    return bits;
}

MouseSettings mouse_settings_of(const MouseSetting& mouse) {
    MouseSettings settings;
    settings.slots = {slot_of(mouse.left), slot_of(mouse.middle), slot_of(mouse.right), slot_of(mouse.side1),
                      slot_of(mouse.side2)};
    settings.multi_click_ms = mouse.multi_click_ms;
    return settings;
}

bool mouse_hook_wanted(const Setting& setting, bool monitoring) {
    return monitoring && (any_mouse_button_enabled(setting.mouse) || (corner_mask(setting) & corner_bit::any_corner) != 0);
}

void apply_config(const Config& config, TriggerState& state, TriggerPort& port, const Notifier& notifier) {
    // Hotkeys change only when the registered flag disagrees with monitoring; while both stay
    // true, the registered rows are left as they are.
    if (state.hotkeys_registered && !state.monitoring) {
        unregister_hotkeys(port);
        state.hotkeys_registered = false;
    } else if (!state.hotkeys_registered && state.monitoring) {
        register_hotkey_rows(config.hotkey, state.reported_taken_hotkeys, port, notifier);
        state.hotkeys_registered = true;
    }
    setup_ui_parts(config, state.monitoring, port);
}

void setup_ui_parts(const Config& config, bool monitoring, TriggerPort& port) {
    const Setting& setting = config.setting;
    const bool mouse_wanted = mouse_hook_wanted(setting, monitoring);
    // Corner bits and button settings are published before the hook is requested, so an installed
    // hook reads current tables.
    if (mouse_wanted) {
        port.publish_corner_bits(corner_mask(setting));
        port.publish_mouse_settings(mouse_settings_of(setting.mouse));
    }
    // The hook is requested even when it is not wanted, so that it is removed; only a failed
    // install is warned about.
    if (!port.request_mouse_hook(mouse_wanted) && mouse_wanted) {
        VEILMARK_LOG_WARN_AT("鼠标钩子安装失败，鼠标按键绑定与四角触发不生效");
    }

    port.restart_idle_timer(setting.auto_hide_enabled);

    // The float button is created or destroyed only when its presence differs from the setting.
    if (!setting.show_float_window && port.float_button_exists()) {
        port.destroy_float_button();
    } else if (setting.show_float_window && !port.float_button_exists()) {
        port.create_float_button();
    }

    // An existing tray icon is recomposed, a missing one is created, and one that the settings no
    // longer want is dropped.
    const bool tray_present = port.tray_icon_exists();
    if (setting.tray_enabled && tray_present) {
        port.compose_tray_icon();
    } else if (setting.tray_enabled) {
        port.create_tray_icon();
    } else if (tray_present) {
        port.drop_tray_icon();
        log_debug("按配置撤下托盘图标");
    }
}

}  // namespace veilmark
