// Hotkey texts: modifiers in any spelling and order, key names, chords and
// the three parse errors with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veilmark/common/hotkey_text.hpp"

namespace veilmark {
namespace {

struct ParsedCase {
    std::string text;
    std::uint32_t mods;
    std::vector<std::uint16_t> keys;
};

class HotkeyTextParses : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(HotkeyTextParses, ToTheExpectedCombination) {
    const ParsedCase& c = GetParam();
    const auto combo = parse_hotkey(c.text);
    ASSERT_TRUE(combo.has_value()) << c.text << ": " << combo.error().text();
    EXPECT_EQ(combo->mods, c.mods) << c.text;
    EXPECT_EQ(combo->keys, c.keys) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HotkeyTextParses,
    ::testing::Values(
        // Modifier spellings and order do not matter.
        ParsedCase{"ctrl + alt + q", 3, {0x51}}, ParsedCase{"CONTROL+ALT+Q", 3, {0x51}},
        ParsedCase{"Alt+Ctrl+Q", 3, {0x51}}, ParsedCase{"Win+Esc", 8, {0x1B}},
        ParsedCase{"Super+Shift+Escape", 12, {0x1B}}, ParsedCase{"cmd+meta+WINDOWS+1", 8, {0x31}},
        // Key names: spaces and underscores vanish, case is folded.
        ParsedCase{"Ctrl+Page Up", 2, {0x21}}, ParsedCase{"Ctrl+page_up", 2, {0x21}},
        ParsedCase{"Shift+Numpad 5", 4, {0x65}}, ParsedCase{"numpad0", 0, {0x60}},
        ParsedCase{"F12", 0, {0x7B}}, ParsedCase{"f1", 0, {0x70}}, ParsedCase{"F24", 0, {0x87}},
        ParsedCase{"F", 0, {0x46}}, ParsedCase{"Media Play_Pause", 0, {0xB3}},
        ParsedCase{"Alt+oem_102", 1, {0xE2}}, ParsedCase{"Ctrl+PrtSc", 2, {0x2C}},
        ParsedCase{"Numpad Divide", 0, {0x6F}},
        // Blank parts are harmless; a key named twice counts once.
        ParsedCase{"Ctrl++Q+", 2, {0x51}}, ParsedCase{"A+A", 0, {0x41}},
        // Modifier-only and chords, keys sorted.
        ParsedCase{"Ctrl", 2, {}}, ParsedCase{"Ctrl+B+A", 2, {0x41, 0x42}},
        ParsedCase{"D+C+B+A", 0, {0x41, 0x42, 0x43, 0x44}}));

struct FailureCase {
    std::string text;
    HotkeyParseError error;
    std::string message;
};

class HotkeyTextFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HotkeyTextFails, WithTheExpectedError) {
    const FailureCase& c = GetParam();
    const auto combo = parse_hotkey(c.text);
    ASSERT_FALSE(combo.has_value()) << c.text;
    EXPECT_EQ(combo.error(), c.error) << c.text;
    EXPECT_EQ(combo.error().text(), c.message) << c.text;
}

using Kind = HotkeyParseError::Kind;
INSTANTIATE_TEST_SUITE_P(
    Texts, HotkeyTextFails,
    ::testing::Values(
        FailureCase{"", {Kind::Empty, ""}, "热键为空"},
        FailureCase{"+", {Kind::Empty, ""}, "热键为空"},
        FailureCase{"   ", {Kind::Empty, ""}, "热键为空"},
        FailureCase{"Ctrl+F25", {Kind::UnrecognisedKey, "F25"}, "无法识别的按键: F25"},
        FailureCase{"F0", {Kind::UnrecognisedKey, "F0"}, "无法识别的按键: F0"},
        FailureCase{"Numpad10", {Kind::UnrecognisedKey, "Numpad10"}, "无法识别的按键: Numpad10"},
        FailureCase{"Ctrl+ Hyper  +Q", {Kind::UnrecognisedKey, "Hyper"}, "无法识别的按键: Hyper"},
        FailureCase{"Ctrl+ü", {Kind::UnrecognisedKey, "ü"}, "无法识别的按键: ü"},
        // The first unknown part stops the parse, before the key count is looked at.
        FailureCase{"A+B+C+D+E+Bogus", {Kind::UnrecognisedKey, "Bogus"}, "无法识别的按键: Bogus"},
        FailureCase{"A+B+C+D+E", {Kind::TooManyKeys, ""}, "热键的主键超过 4 个"}));

TEST(ModifierText, NamesOnlyTheModifiersItKnows) {
    EXPECT_EQ(modifiers_of_text(""), 0u);
    EXPECT_EQ(modifiers_of_text("Ctrl+foo"), hotkey_mod::control);
    EXPECT_EQ(modifiers_of_text(" shift + ALT "), hotkey_mod::shift | hotkey_mod::alt);
    EXPECT_EQ(modifiers_of_text("Q"), 0u);
    EXPECT_EQ(parse_modifier(" ctrl"), std::nullopt);
}

}  // namespace
}  // namespace veilmark
