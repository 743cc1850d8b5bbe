// The real system behind hotkey arming: RegisterHotKey on the agent window
// and the keyboard hook of the input-hook thread. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/input/input_hooks.hpp"

namespace veilmark {

// RegisterHotKey(window, id, mods | MOD_NOREPEAT, key): 0, or the HRESULT of
// the error (a failure that leaves no error code reads as E_FAIL).
std::uint32_t register_hotkey(HWND window, std::uint32_t id, std::uint32_t mods, std::uint16_t key);

// The system's message text for an HRESULT or Windows error code.
std::string hotkey_error_message(std::uint32_t code);

// The bindings as the keyboard hook's table.
void publish_key_bindings(std::span<const KeyBinding> bindings);

class SystemHotkeyPort : public HotkeyPort {
public:
    // `hooks` may be null: the agent runs without a hook thread.
    SystemHotkeyPort(HWND agent_window, const InputHookThread* hooks) : window_(agent_window), hooks_(hooks) {}

    std::uint32_t register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) override;
    void unregister_hotkey(std::uint32_t id) override;
    std::string error_message(std::uint32_t code) override;
    void publish_key_bindings(std::span<const KeyBinding> bindings) override;
    bool request_keyboard_hook(bool install) override;

protected:
    HWND window_;
    const InputHookThread* hooks_;
};

}  // namespace veilmark
