// The keys as key capture sees them: the label of each virtual key the
// recorder accepts, the modifier keys with one tracking bit each, and the
// keys whose keyboard-layout labels the page asks for. Portable: the codes
// are Windows virtual-key codes, but nothing here needs the Windows headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veilmark::config {

// The label the page uses for a virtual key ("A", "F5", "Numpad3", "OEM_1",
// "Esc"), or none for a key the recorder does not accept (modifiers among them).
std::optional<std::string_view> key_label(std::uint16_t vk);

// One tracking bit per modifier key: left, right and generic Ctrl, Alt, Shift,
// and left and right Win; 0 for any other key.
std::uint16_t vk_modifier_flag(std::uint16_t vk);
inline bool is_modifier_vk(std::uint16_t vk) { return vk_modifier_flag(vk) != 0; }

// MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8 from tracking bits.
std::uint32_t mod_flags_of_bits(std::uint16_t bits);

// "Ctrl", "Alt", "Shift", "Win" for the MOD flags present, in that order,
// joined by "+"; empty for none.
std::string modifiers_text(std::uint32_t mod_flags);

// The side-specific modifier keys whose state seeds a new capture, in order.
inline constexpr std::array<std::uint16_t, 8> kSeededModifierKeys = {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C};

// The tracking bits of the seeded keys that `is_down` reports held; the
// generic Ctrl, Alt and Shift bits start clear.
template <typename IsDown>
std::uint16_t initial_modifier_bits(IsDown&& is_down) {
    std::uint16_t bits = 0;
    for (std::uint16_t vk : kSeededModifierKeys)
        if (is_down(vk)) bits = static_cast<std::uint16_t>(bits | vk_modifier_flag(vk));
    return bits;
}

// The 29 keys whose labels depend on the keyboard layout, in the order they
// are looked up: 0xBA to 0xC0, 0xDB to 0xDF, 0x60 to 0x6F and 0xE2.
const std::array<std::uint16_t, 29>& layout_label_keys();

}  // namespace veilmark::config
