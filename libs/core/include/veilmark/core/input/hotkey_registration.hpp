// Arming the five configured hotkeys: each becomes a system hotkey, or a
// binding of the keyboard hook when the user asked for the hook or the
// combination cannot be a system hotkey (modifier-only, chords). A hotkey
// that another program holds is logged every time and notified once until it
// is free again. The system calls go through a HotkeyPort, so that the rules
// here run the same against the real system and against a test's fake.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/hotkey_text.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

// The action ids shared by system hotkeys and keyboard-hook bindings.
enum class HotkeyAction : std::uint32_t { Hide = 1, Close = 2, HideOnly = 3, ShowOnly = 4, HideForeground = 5 };

// One of the five configurable hotkeys.
struct HotkeyRow {
    HotkeyAction action;
    std::string_view label;        // how log lines name it
    std::uint8_t name_text;        // its name in the user's language
    std::string Hotkey::*text;
    bool Hotkey::*hook;            // carried by the keyboard hook
    bool Hotkey::*intercept;       // its keys are kept from other programs
};

// The five rows in action-id order.
std::span<const HotkeyRow> hotkey_rows();

// A hotkey notified as taken by another program.
struct TakenHotkey {
    std::uint32_t id = 0;
    std::uint8_t name_text = 0;
    std::string text;

    friend bool operator==(const TakenHotkey&, const TakenHotkey&) = default;
};

// A hotkey carried by the keyboard hook.
struct KeyBinding {
    std::string text;  // as configured
    HotkeyCombo combo;
    std::string_view label;
    std::uint32_t id = 0;
    bool intercept = false;
};

// The HRESULT of ERROR_HOTKEY_ALREADY_REGISTERED.
inline constexpr std::uint32_t kHotkeyTakenCode = 0x80070581;

// What arming needs from the system.
class HotkeyPort {
public:
    virtual ~HotkeyPort() = default;
    // RegisterHotKey on the agent window with MOD_NOREPEAT added: 0, or the
    // HRESULT of the error.
    virtual std::uint32_t register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) = 0;
    // Failure ignored.
    virtual void unregister_hotkey(std::uint32_t id) = 0;
    // The system's message text for an error code.
    virtual std::string error_message(std::uint32_t code) = 0;
    // Hands the bindings to the keyboard hook.
    virtual void publish_key_bindings(std::span<const KeyBinding> bindings) = 0;
    // Asks the hook thread to install or remove the keyboard hook; whether
    // it is installed afterwards (false without a hook thread).
    virtual bool request_keyboard_hook(bool install) = 0;
};

// The log text of a failed registration: for a taken hotkey
// "{label}热键注册失败，已被其他程序占用，该热键不生效: {text}", else
// "{label}热键注册失败，该热键不生效: {text} — {error}".
std::string hotkey_error_text(std::string_view label, std::string_view text, std::uint32_t code,
                              std::string_view error_message);

// Arms every configured hotkey. `reported` lists the taken hotkeys already
// notified; it is replaced by the hotkeys taken now, and only those not
// listed before are notified.
void register_hotkey_rows(const Hotkey& hotkey, std::vector<TakenHotkey>& reported, HotkeyPort& port,
                          const Notifier& notifier);

// Unregisters ids 1 to 5, empties the binding table and removes the
// keyboard hook. Failures are ignored, so this is safe when nothing is armed.
void unregister_hotkeys(HotkeyPort& port);

}  // namespace veilmark
