// Hotkey texts such as "Ctrl+Q" or "Win+Esc": the grammar shared by the agent
// (which arms the hotkeys) and the settings program (which checks what the
// user typed). Portable: the codes are Windows virtual-key codes and MOD_*
// bits, but nothing here needs the Windows headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark {

// The modifier bits of RegisterHotKey.
namespace hotkey_mod {
inline constexpr std::uint32_t alt = 0x1;
inline constexpr std::uint32_t control = 0x2;
inline constexpr std::uint32_t shift = 0x4;
inline constexpr std::uint32_t win = 0x8;
inline constexpr std::uint32_t all = alt | control | shift | win;
}  // namespace hotkey_mod

// At most this many keys besides the modifiers.
inline constexpr std::size_t kMaxHotkeyKeys = 4;

struct HotkeyCombo {
    std::uint32_t mods = 0;              // hotkey_mod bits
    std::vector<std::uint16_t> keys;     // distinct virtual-key codes, ascending

    friend bool operator==(const HotkeyCombo&, const HotkeyCombo&) = default;
};

struct HotkeyParseError {
    enum class Kind : std::uint8_t { Empty, UnrecognisedKey, TooManyKeys };
    Kind kind = Kind::Empty;
    std::string key;  // the offending part, trimmed (UnrecognisedKey only)

    // "热键为空", "无法识别的按键: {key}" or "热键的主键超过 4 个".
    std::string text() const;

    friend bool operator==(const HotkeyParseError&, const HotkeyParseError&) = default;
};

// Parts separated by "+"; blank parts are skipped, modifier names give their
// bit, every other part must name a key. Keys are kept once each, sorted.
std::expected<HotkeyCombo, HotkeyParseError> parse_hotkey(std::string_view text);

// "ctrl"/"control", "alt", "shift", "win"/"windows"/"cmd"/"super"/"meta",
// ASCII letter case ignored; none for any other word (blanks are not trimmed).
std::optional<std::uint32_t> parse_modifier(std::string_view name);

// The modifier bits named in a "+"-separated text; parts that name no
// modifier contribute nothing ("Ctrl+foo" is Ctrl).
std::uint32_t modifiers_of_text(std::string_view text);

// The virtual-key code of one key name as a hotkey text writes it ("Q",
// "F12", "Page Up", "numpad_5", "Esc"), or none.
std::optional<std::uint16_t> key_code_of_name(std::string_view name);

}  // namespace veilmark
