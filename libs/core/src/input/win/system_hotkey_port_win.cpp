/*
 * Registers system hotkeys on a window and publishes the key-binding table that the keyboard hook
 * matches against. Registration failures come back as HRESULT codes, which hotkey_error_message
 * turns into text.
 */
#include "veilmark/core/input/system_hotkey_port.hpp"

#include <array>

#include "veilmark/common/os_error.hpp"

namespace veilmark {

std::uint32_t register_hotkey(HWND window, std::uint32_t id, std::uint32_t mods, std::uint16_t key) {
    // MOD_NOREPEAT keeps a held combination from sending repeated hotkey messages; a return of 0
    // means success.
    if (RegisterHotKey(window, static_cast<int>(id), mods | MOD_NOREPEAT, key)) return 0;
    const DWORD error = GetLastError();
    // A failure with no recorded error still returns a nonzero code, so it never reads as success.
    if (error == 0) return static_cast<std::uint32_t>(E_FAIL);
    return static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error));
}

std::string hotkey_error_message(std::uint32_t code) {
    // An HRESULT that wraps a Windows error has that error's message.
    if (HRESULT_FACILITY(code) == FACILITY_WIN32) return os_error(HRESULT_CODE(code)).message;
    return os_error(code).message;
}

void publish_key_bindings(std::span<const KeyBinding> bindings) {
    std::array<KeyBindingEntry, kMaxKeyBindings> entries{};
    std::size_t count = 0;
    for (const KeyBinding& binding : bindings) {
        // Bindings beyond kMaxKeyBindings are dropped.
        if (count == entries.size()) break;
        entries[count++] = make_key_binding(binding.combo, binding.id, binding.intercept);
    }
    // Only the filled entries are published.
    input_tables().publish_key_bindings(std::span(entries.data(), count), modifier_snapshot);
}

std::uint32_t SystemHotkeyPort::register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) {
    return veilmark::register_hotkey(window_, id, mods, key);
}

void SystemHotkeyPort::unregister_hotkey(std::uint32_t id) { UnregisterHotKey(window_, static_cast<int>(id)); }

std::string SystemHotkeyPort::error_message(std::uint32_t code) { return hotkey_error_message(code); }

void SystemHotkeyPort::publish_key_bindings(std::span<const KeyBinding> bindings) {
    veilmark::publish_key_bindings(bindings);
}

bool SystemHotkeyPort::request_keyboard_hook(bool install) { return veilmark::request_keyboard_hook(hooks_, install); }

}  // namespace veilmark
