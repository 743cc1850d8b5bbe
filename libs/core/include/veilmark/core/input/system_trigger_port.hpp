// The real system behind applying the configuration: hotkeys on the agent
// window, the hooks of the input-hook thread, the idle timer, and the
// agent's floating button and tray icon. Windows only; agent thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "veilmark/core/input/system_hotkey_port.hpp"
#include "veilmark/core/input/trigger_application.hpp"
#include "veilmark/core/shell/float_window.hpp"
#include "veilmark/core/shell/tray_icon.hpp"

namespace veilmark {

// The agent's visible parts, borrowed for one application.
struct AgentUiParts {
    std::unique_ptr<TrayIcon>& tray;
    TrayBadgeCache& badge_cache;
    TrayClickState& tray_clicks;
    std::optional<FloatWindow>& float_button;
    TrayLook look;  // what the tray icon is to show now
};

class SystemTriggerPort : public TriggerPort {
public:
    // `hooks` may be null: the agent runs without a hook thread.
    SystemTriggerPort(HWND agent_window, const InputHookThread* hooks, AgentUiParts parts)
        : window_(agent_window), hooks_(hooks), hotkeys_(agent_window, hooks), parts_(std::move(parts)) {}

    std::uint32_t register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) override {
        return hotkeys_.register_hotkey(id, mods, key);
    }
    void unregister_hotkey(std::uint32_t id) override { hotkeys_.unregister_hotkey(id); }
    std::string error_message(std::uint32_t code) override { return hotkeys_.error_message(code); }
    void publish_key_bindings(std::span<const KeyBinding> bindings) override {
        hotkeys_.publish_key_bindings(bindings);
    }
    bool request_keyboard_hook(bool install) override { return hotkeys_.request_keyboard_hook(install); }

    void publish_corner_bits(std::uint32_t bits) override;
    void publish_mouse_settings(const MouseSettings& settings) override;
    bool request_mouse_hook(bool install) override;
    void restart_idle_timer(bool enabled) override;
    bool float_button_exists() override;
    void create_float_button() override;
    void destroy_float_button() override;
    bool tray_icon_exists() override;
    void compose_tray_icon() override;
    void create_tray_icon() override;
    void drop_tray_icon() override;

private:
    HWND window_;
    const InputHookThread* hooks_;
    SystemHotkeyPort hotkeys_;
    AgentUiParts parts_;
};

}  // namespace veilmark
