/*
 * Parses hotkey texts such as "Ctrl + Shift + F5" into modifier bits plus a sorted, de-duplicated
 * list of key codes, and renders parse errors as messages. The text is split on '+', and each
 * trimmed part is tried first as a modifier and then as a key name. Key names are matched
 * case-insensitively as single letters or digits, F1 to F24, NUMPAD0 to NUMPAD9, or an entry of
 * the named-key table.
 */
#include "veilmark/common/hotkey_text.hpp"

#include <algorithm>

#include "veilmark/common/config_words.hpp"

namespace veilmark {
namespace {

struct NamedKey {
    std::string_view name;
    std::uint16_t code;
};

// Several spellings share one code, such as PRIOR and PAGEUP. Names are stored upper-case without
// spaces or underscores because the lookup compares against a name squeezed that way.
constexpr NamedKey kNamedKeys[] = {
    {"ESC", 0x1B}, {"ESCAPE", 0x1B},
    {"SPACE", 0x20},
    {"ENTER", 0x0D}, {"RETURN", 0x0D},
    {"TAB", 0x09},
    {"BACKSPACE", 0x08}, {"BACK", 0x08},
    {"DELETE", 0x2E}, {"DEL", 0x2E},
    {"INSERT", 0x2D}, {"INS", 0x2D},
    {"HOME", 0x24}, {"END", 0x23},
    {"PAGEUP", 0x21}, {"PRIOR", 0x21}, {"PAGEDOWN", 0x22}, {"NEXT", 0x22},
    {"UP", 0x26}, {"DOWN", 0x28}, {"LEFT", 0x25}, {"RIGHT", 0x27},
    {"CAPSLOCK", 0x14}, {"NUMLOCK", 0x90}, {"SCROLLLOCK", 0x91},
    {"PRINTSCREEN", 0x2C}, {"PRTSC", 0x2C}, {"SNAPSHOT", 0x2C},
    {"PAUSE", 0x13}, {"CLEAR", 0x0C}, {"APPS", 0x5D},
    {"NUMPADMULTIPLY", 0x6A}, {"NUMPADADD", 0x6B}, {"NUMPADSEPARATOR", 0x6C},
    {"NUMPADSUBTRACT", 0x6D}, {"NUMPADDECIMAL", 0x6E}, {"NUMPADDIVIDE", 0x6F},
    {"VOLUMEMUTE", 0xAD}, {"VOLUMEDOWN", 0xAE}, {"VOLUMEUP", 0xAF},
    {"MEDIANEXT", 0xB0}, {"MEDIAPREV", 0xB1}, {"MEDIASTOP", 0xB2}, {"MEDIAPLAYPAUSE", 0xB3},
    {"OEM1", 0xBA}, {"OEMPLUS", 0xBB}, {"OEMCOMMA", 0xBC}, {"OEMMINUS", 0xBD},
    {"OEMPERIOD", 0xBE}, {"OEM2", 0xBF}, {"OEM3", 0xC0},
    {"OEM4", 0xDB}, {"OEM5", 0xDC}, {"OEM6", 0xDD}, {"OEM7", 0xDE}, {"OEM8", 0xDF},
    {"OEM102", 0xE2},
};

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A non-empty run of ASCII digits, read as a number; none otherwise (also
// when it would not fit the small ranges that matter here).
std::optional<unsigned> small_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Gives up once the running value exceeds 1000, so long digit runs cannot overflow; for
        // example, "1001" fails at its fourth digit.
        if (value > 1000) return std::nullopt;
    }
    return value;
}

}  // namespace

// UnrecognisedKey appends the offending part to its message, and TooManyKeys quotes
// kMaxHotkeyKeys.
std::string HotkeyParseError::text() const {
    switch (kind) {
        case Kind::Empty:
            return "热键为空";
        case Kind::UnrecognisedKey:
            return "无法识别的按键: " + key;
        case Kind::TooManyKeys:
            return "热键的主键超过 " + std::to_string(kMaxHotkeyKeys) + " 个";
    }
    return {};
}

std::optional<std::uint32_t> parse_modifier(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "ctrl" || lower == "control") return hotkey_mod::control;
    if (lower == "alt") return hotkey_mod::alt;
    if (lower == "shift") return hotkey_mod::shift;
    if (lower == "win" || lower == "windows" || lower == "cmd" || lower == "super" || lower == "meta")
        return hotkey_mod::win;
    return std::nullopt;
}

// Collects only modifier bits and silently skips every other part, so "Ctrl+Q+Alt" yields
// control|alt and no input causes an error.
std::uint32_t modifiers_of_text(std::string_view text) {
    std::uint32_t mods = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part =
            trim_white_space(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (auto bit = parse_modifier(part)) mods |= *bit;
        if (plus == std::string_view::npos) return mods;
        start = plus + 1;
    }
}

std::optional<std::uint16_t> key_code_of_name(std::string_view name) {
    const std::string upper = ascii_upper(name);
    // A single letter or digit maps to its upper-case ASCII code, so "q" gives 0x51.
    if (upper.size() == 1) {
        const char c = upper[0];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint16_t>(c);
    }
    // F followed by 1 to 24 maps to 0x70..0x87, so F5 gives 0x6F + 5 = 0x74. "F" alone or "F0"
    // falls through to the later checks.
    if (upper.starts_with('F')) {
        if (auto n = small_decimal(std::string_view(upper).substr(1)); n && *n >= 1 && *n <= 24)
            return static_cast<std::uint16_t>(0x6F + *n);
    }
    // Spaces and underscores are removed so that "Page Up" and "PAGE_UP" both match PAGEUP.
    std::string squeezed;
    for (char c : upper) {
        if (c != ' ' && c != '_') squeezed.push_back(c);
    }
    constexpr std::string_view kNumpad = "NUMPAD";
    // NUMPAD followed by a number 0 to 9 gives 0x60..0x69. Other suffixes, such as NUMPADADD,
    // continue to the table.
    if (squeezed.starts_with(kNumpad)) {
        if (auto n = small_decimal(std::string_view(squeezed).substr(kNumpad.size())); n && *n <= 9)
            return static_cast<std::uint16_t>(0x60 + *n);
    }
    for (const NamedKey& key : kNamedKeys) {
        if (key.name == squeezed) return key.code;
    }
    return std::nullopt;
}

std::expected<HotkeyCombo, HotkeyParseError> parse_hotkey(std::string_view text) {
    HotkeyCombo combo;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part =
            trim_white_space(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // Empty parts, as from "Ctrl++A" or a trailing '+', are skipped rather than rejected.
        if (!part.empty()) {
            if (auto bit = parse_modifier(part)) {
                combo.mods |= *bit;
            } else {
                const auto code = key_code_of_name(part);
                if (!code) return std::unexpected(HotkeyParseError{HotkeyParseError::Kind::UnrecognisedKey, std::string(part)});
                // A repeated key is kept once, so "A+A" holds one key and counts once toward the
                // limit.
                if (std::find(combo.keys.begin(), combo.keys.end(), *code) == combo.keys.end()) combo.keys.push_back(*code);
            }
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (combo.keys.size() > kMaxHotkeyKeys) return std::unexpected(HotkeyParseError{HotkeyParseError::Kind::TooManyKeys, {}});
    // Modifiers alone form a valid combination; only a text with neither keys nor modifiers, such
    // as " + ", is Empty.
    if (combo.keys.empty() && combo.mods == 0) return std::unexpected(HotkeyParseError{HotkeyParseError::Kind::Empty, {}});
    // Sorting makes "B+A" and "A+B" produce the same key list.
    std::sort(combo.keys.begin(), combo.keys.end());
    return combo;
}

}  // namespace veilmark
