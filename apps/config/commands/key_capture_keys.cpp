/*
 * Maps Windows virtual-key codes to the labels, modifier tracking bits and MOD flags key capture
 * works with. Contiguous ranges (digits, letters, F-keys, numpad digits) get labels generated once
 * into static storage, and other keys come from a fixed table. Modifier keys are tracked with one
 * bit each, which mod_flags_of_bits folds into one MOD flag per modifier family and modifiers_text
 * spells out in a fixed order.
 */
#include "commands/key_capture_keys.hpp"

namespace veilmark::config {
namespace {

struct NamedKey {
    std::uint16_t vk;
    std::string_view label;
};

// Searched linearly only after the generated ranges miss; the labels are string literals, so the
// returned views stay valid.
constexpr NamedKey kNamedKeys[] = {
    {0x08, "Backspace"},      {0x09, "Tab"},          {0x0C, "Clear"},           {0x0D, "Enter"},
    {0x13, "Pause"},          {0x14, "CapsLock"},     {0x1B, "Esc"},             {0x20, "Space"},
    {0x21, "PageUp"},         {0x22, "PageDown"},     {0x23, "End"},             {0x24, "Home"},
    {0x25, "Left"},           {0x26, "Up"},           {0x27, "Right"},           {0x28, "Down"},
    {0x2C, "PrintScreen"},    {0x2D, "Insert"},       {0x2E, "Delete"},          {0x5D, "Apps"},
    {0x6A, "NumpadMultiply"}, {0x6B, "NumpadAdd"},    {0x6C, "NumpadSeparator"}, {0x6D, "NumpadSubtract"},
    {0x6E, "NumpadDecimal"},  {0x6F, "NumpadDivide"}, {0x90, "NumLock"},         {0x91, "ScrollLock"},
    {0xAD, "VolumeMute"},     {0xAE, "VolumeDown"},   {0xAF, "VolumeUp"},        {0xB0, "MediaNext"},
    {0xB1, "MediaPrev"},      {0xB2, "MediaStop"},    {0xB3, "MediaPlayPause"},  {0xBA, "OEM_1"},
    {0xBB, "OEM_PLUS"},       {0xBC, "OEM_COMMA"},    {0xBD, "OEM_MINUS"},       {0xBE, "OEM_PERIOD"},
    {0xBF, "OEM_2"},          {0xC0, "OEM_3"},        {0xDB, "OEM_4"},           {0xDC, "OEM_5"},
    {0xDD, "OEM_6"},          {0xDE, "OEM_7"},        {0xDF, "OEM_8"},           {0xE2, "OEM_102"},
};

// "0".."9", "A".."Z", "F1".."F24" and "Numpad0".."Numpad9", built once.
struct GeneratedLabels {
    std::array<std::string, 10> digits;
    std::array<std::string, 26> letters;
    std::array<std::string, 24> functions;
    std::array<std::string, 10> numpad;

    GeneratedLabels() {
        for (int i = 0; i < 10; ++i) digits[i] = std::string(1, static_cast<char>('0' + i));
        for (int i = 0; i < 26; ++i) letters[i] = std::string(1, static_cast<char>('A' + i));
        for (int i = 0; i < 24; ++i) functions[i] = "F" + std::to_string(i + 1);
        for (int i = 0; i < 10; ++i) numpad[i] = "Numpad" + std::to_string(i);
    }
};

// Function-local static: built on first use, so the string_views key_label returns into it stay
// valid for the rest of the program.
const GeneratedLabels& generated() {
    static const GeneratedLabels labels;
    return labels;
}

}  // namespace

std::optional<std::string_view> key_label(std::uint16_t vk) {
    // Ranges are tested before the table: 0x74 lies in 0x70..0x87 and returns functions[4], "F5",
    // and 0x87, the 24th, gives "F24".
    if (vk >= 0x30 && vk <= 0x39) return generated().digits[vk - 0x30];
    if (vk >= 0x41 && vk <= 0x5A) return generated().letters[vk - 0x41];
    if (vk >= 0x70 && vk <= 0x87) return generated().functions[vk - 0x70];
    if (vk >= 0x60 && vk <= 0x69) return generated().numpad[vk - 0x60];
    for (const NamedKey& key : kNamedKeys)
        if (key.vk == vk) return key.label;
    return std::nullopt;
}

std::uint16_t vk_modifier_flag(std::uint16_t vk) {
    switch (vk) {
        // The bits come in families: 0x007 Ctrl, 0x038 Alt, 0x1C0 Shift, 0x600 Win, and
        // mod_flags_of_bits depends on that grouping.
        case 0xA2: return 0x001;  // left Ctrl
        case 0xA3: return 0x002;  // right Ctrl
        case 0x11: return 0x004;  // Ctrl
        case 0xA4: return 0x008;  // left Alt
        case 0xA5: return 0x010;  // right Alt
        case 0x12: return 0x020;  // Alt
        case 0xA0: return 0x040;  // left Shift
        case 0xA1: return 0x080;  // right Shift
        case 0x10: return 0x100;  // Shift
        case 0x5B: return 0x200;  // left Win
        case 0x5C: return 0x400;  // right Win
        default: return 0;
    }
}

std::uint32_t mod_flags_of_bits(std::uint16_t bits) {
    std::uint32_t flags = 0;
    // Any bit of a family sets that family's MOD flag: bits 0x041 (left Ctrl and left Shift) give
    // 0x2 | 0x4 = 0x6.
    if (bits & 0x007) flags |= 0x2;
    if (bits & 0x038) flags |= 0x1;
    if (bits & 0x1C0) flags |= 0x4;
    if (bits & 0x600) flags |= 0x8;
    return flags;
}

std::string modifiers_text(std::uint32_t mod_flags) {
    std::string text;
    auto add = [&text](std::string_view word) {
        if (!text.empty()) text += '+';
        text += word;
    };
    // The words follow this fixed order whatever order the flags come in, so 0x6 reads
    // "Ctrl+Shift"; flags above 0x8 are ignored.
    if (mod_flags & 0x2) add("Ctrl");
    if (mod_flags & 0x1) add("Alt");
    if (mod_flags & 0x4) add("Shift");
    if (mod_flags & 0x8) add("Win");
    return text;
}

const std::array<std::uint16_t, 29>& layout_label_keys() {
    // Filled once by an immediately invoked lambda; the ranges give 7 + 5 + 16 + 1 = 29 entries,
    // exactly the array size, so changing any range means changing the size too.
    static const std::array<std::uint16_t, 29> keys = [] {
        std::array<std::uint16_t, 29> out{};
        std::size_t n = 0;
        for (std::uint16_t vk = 0xBA; vk <= 0xC0; ++vk) out[n++] = vk;
        for (std::uint16_t vk = 0xDB; vk <= 0xDF; ++vk) out[n++] = vk;
        for (std::uint16_t vk = 0x60; vk <= 0x6F; ++vk) out[n++] = vk;
        out[n++] = 0xE2;
        return out;
    }();
    return keys;
}

}  // namespace veilmark::config
