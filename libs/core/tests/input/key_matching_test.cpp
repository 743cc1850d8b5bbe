// The keyboard hook's decisions, event by event, through the published
// tables: chords, modifier-only bindings, swallowing, injected input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veilmark/core/input/input_tables.hpp"

namespace veilmark {
namespace {

// Windows virtual-key codes for the side-specific modifiers and a few letters, as a low-level
// keyboard hook reports them; the tables are fed these codes directly.
constexpr std::uint32_t kLCtrl = 0xA2, kLShift = 0xA0, kLAlt = 0xA4, kRAlt = 0xA5, kLWin = 0x5B, kRWin = 0x5C;
constexpr std::uint32_t kA = 0x41, kB = 0x42, kK = 0x4B, kQ = 0x51;

enum class Dir { Down, Up };

// One key event and the verdict expected for it: fired is the binding id it should produce (0 for
// none), swallow whether the event is kept from the focused window, injected marks it as synthetic
// input.
struct Step {
    std::uint32_t vk;
    Dir dir;
    std::uint32_t fired = 0;  // expected id, 0 none
    bool swallow = false;
    bool injected = false;
};

// A hotkey text for parse_hotkey, the id it fires, and whether its chord key is swallowed once
// matched.
struct Binding {
    std::string text;
    std::uint32_t id;
    bool intercept;
};

// The name doubles as the gtest parameter name, so each must be unique and a valid identifier.
struct Script {
    std::string name;
    std::vector<Binding> bindings;
    std::vector<Step> steps;
};

// Key-state callback reporting nothing held, so the tables' modifier state comes only from the
// script's own events.
std::uint32_t no_keys_down() { return 0; }

class KeyScript : public ::testing::TestWithParam<Script> {};

// Each script gets fresh tables, so no latch or tracked modifier carries over between scripts.
TEST_P(KeyScript, GivesTheExpectedVerdicts) {
    const Script& script = GetParam();
    InputTables tables;
    // Marked installed before publishing, so modifiers are then followed from events rather than
    // from the key-state callback.
    tables.keyboard_hook_installed(0);
    std::vector<KeyBindingEntry> entries;
    for (const Binding& b : script.bindings) {
        auto combo = parse_hotkey(b.text);
        ASSERT_TRUE(combo) << b.text;
        entries.push_back(make_key_binding(*combo, b.id, b.intercept));
    }
    tables.publish_key_bindings(entries, no_keys_down);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        const KeyVerdict verdict = tables.on_key_event(
            step.vk, step.dir == Dir::Down ? KeyTransition::Down : KeyTransition::Up, step.injected, no_keys_down);
        EXPECT_EQ(verdict.fired_id, step.fired) << script.name << ", step " << i;
        EXPECT_EQ(verdict.swallow, step.swallow) << script.name << ", step " << i;
    }
    // Holds only if every script releases each modifier it pressed.
    EXPECT_EQ(tables.tracked_bits(), 0u) << script.name << ": every modifier was released";
}

// Short aliases keep the step tables below readable.
const Dir D = Dir::Down;
const Dir U = Dir::Up;

// Notable cases: with intercept, every repeat and the release of Q stay swallowed while Ctrl
// passes; injected events update the modifiers but never fire, so a real Q under an injected Ctrl
// gives 1; with two bindings for one chord, the id comes from the first entry while swallowing
// still happens because the second intercepts.
INSTANTIATE_TEST_SUITE_P(
    Bindings, KeyScript,
    ::testing::Values(
        Script{"InterceptedChordSwallowsItsKeyOnly",
               {{"Ctrl+Q", 1, true}},
               {{kLCtrl, D}, {kQ, D, 1, true}, {kQ, D, 0, true}, {kQ, D, 0, true}, {kQ, U, 0, true}, {kLCtrl, U}}},
        Script{"PlainChordPassesEverything",
               {{"Ctrl+Q", 1, false}},
               {{kLCtrl, D}, {kQ, D, 1}, {kQ, D}, {kQ, U}, {kLCtrl, U}}},
        Script{"ExtraModifierDoesNotFire",
               {{"Ctrl+Q", 1, true}},
               {{kLCtrl, D}, {kLShift, D}, {kQ, D}, {kQ, U}, {kLShift, U}, {kLCtrl, U}}},
        Script{"LatchedChordKeepsSwallowingAfterModifiersChange",
               {{"Ctrl+Q", 1, true}},
               {{kLCtrl, D}, {kQ, D, 1, true}, {kLShift, D}, {kQ, D, 0, true}, {kLShift, U}, {kQ, U, 0, true},
                {kLCtrl, U}}},
        Script{"ChordFiresOncePerPress",
               {{"Ctrl+Q", 1, false}},
               {{kLCtrl, D}, {kQ, D, 1}, {kQ, U}, {kQ, D, 1}, {kQ, U}, {kLCtrl, U}}},
        Script{"ChordOfTwoKeysInEitherOrder",
               {{"Ctrl+A+B", 4, false}},
               {{kLCtrl, D}, {kA, D}, {kB, D, 4}, {kB, U}, {kA, U}, {kB, D}, {kA, D, 4}, {kA, U}, {kB, U},
                {kLCtrl, U}}},
        Script{"ModifierOnlyFiresAtTheLastRelease",
               {{"Ctrl+Alt", 3, false}},
               {{kLCtrl, D}, {kLAlt, D}, {kLAlt, U}, {kLCtrl, U, 3}}},
        Script{"ModifierOnlyWithTheRightAltKey",
               {{"Ctrl+Alt", 3, false}},
               {{kRAlt, D}, {kLCtrl, D}, {kLCtrl, U}, {kRAlt, U, 3}}},
        Script{"ModifierOnlySpoiledByAnotherModifier",
               {{"Ctrl+Alt", 3, false}},
               {{kLCtrl, D}, {kLAlt, D}, {kLShift, D}, {kLShift, U}, {kLAlt, U}, {kLCtrl, U}}},
        Script{"ModifierOnlySpoiledByAKey",
               {{"Ctrl", 2, true}},
               {{kLCtrl, D}, {kK, D}, {kK, U}, {kLCtrl, U}, {kLCtrl, D}, {kLCtrl, U, 2}}},
        Script{"InjectedKeysMoveTheModifiersButNeverMatch",
               {{"Ctrl+Q", 1, true}},
               {{kLCtrl, D, 0, false, true}, {kQ, D, 0, false, true}, {kQ, U, 0, false, true}, {kQ, D, 1, true},
                {kQ, U, 0, true}, {kLCtrl, U, 0, false, true}}},
        Script{"ChordWithTheLeftWinKey",
               {{"Win+Q", 4, true}},
               {{kLWin, D}, {kQ, D, 4, true}, {kQ, U, 0, true}, {kLWin, U}}},
        Script{"ChordWithTheRightWinKey",
               {{"Win+Q", 4, true}},
               {{kRWin, D}, {kQ, D, 4, true}, {kQ, U, 0, true}, {kRWin, U}}},
        Script{"FirstBindingInTableOrderGivesTheId",
               {{"Ctrl+Q", 5, false}, {"Ctrl+Q", 1, true}},
               {{kLCtrl, D}, {kQ, D, 5, true}, {kQ, U, 0, true}, {kLCtrl, U}}}),
    [](const ::testing::TestParamInfo<Script>& info) { return info.param.name; });

// Ctrl, right Alt and right Win give control|alt|win; Q is not a modifier and leaves the bits
// unchanged, and releasing right Alt drops only alt.
TEST(TrackedModifiers, FollowSideKeysAndGiveHotkeyBits) {
    std::uint32_t bits = 0;
    bits = track_modifier(bits, kLCtrl, true);
    bits = track_modifier(bits, kRAlt, true);
    bits = track_modifier(bits, kRWin, true);
    EXPECT_EQ(mods_of_tracked(bits), hotkey_mod::control | hotkey_mod::alt | hotkey_mod::win);
    bits = track_modifier(bits, kQ, true);
    bits = track_modifier(bits, kRAlt, false);
    EXPECT_EQ(mods_of_tracked(bits), hotkey_mod::control | hotkey_mod::win);
    EXPECT_EQ(mods_of_tracked(tracked_key::shift), hotkey_mod::shift);
}

// Each modifier is checked by its left, right and generic code (Win by its two side keys), and
// releasing the same code must bring the bits back to zero.
TEST(TrackedModifiers, EachModifierKeyGivesItsHotkeyBit) {
    const struct {
        std::uint32_t vk;
        std::uint32_t mod;
    } cases[] = {
        {kLCtrl, hotkey_mod::control}, {0xA3, hotkey_mod::control}, {0x11, hotkey_mod::control},
        {kLAlt, hotkey_mod::alt},      {kRAlt, hotkey_mod::alt},    {0x12, hotkey_mod::alt},
        {kLShift, hotkey_mod::shift},  {0xA1, hotkey_mod::shift},   {0x10, hotkey_mod::shift},
        {kLWin, hotkey_mod::win},      {kRWin, hotkey_mod::win},
    };
    for (const auto& c : cases) {
        const std::uint32_t down = track_modifier(0, c.vk, true);
        EXPECT_EQ(mods_of_tracked(down), c.mod) << "vk " << c.vk;
        EXPECT_EQ(track_modifier(down, c.vk, false), 0u) << "vk " << c.vk;
    }
}

// Key-state callback reporting left Ctrl held, used to show when the tables read the callback and
// when they ignore it.
std::uint32_t ctrl_held() { return tracked_key::left_ctrl; }

// Before the hook is installed current_mods reads the callback; once installed with nothing
// tracked it gives 0 despite the callback.
TEST(TrackedModifiers, ASnapshotStandsInWhileTheKeyboardHookIsAway) {
    InputTables tables;
    EXPECT_EQ(tables.current_mods(ctrl_held), hotkey_mod::control);
    tables.keyboard_hook_installed(0);
    EXPECT_EQ(tables.current_mods(ctrl_held), 0u);
    // Publishing while the hook is active takes a fresh snapshot.
    tables.publish_key_bindings({}, ctrl_held);
    // Control here comes from the snapshot taken at publishing, since the callback passed now
    // reports nothing held.
    EXPECT_EQ(tables.current_mods(no_keys_down), hotkey_mod::control);
    tables.keyboard_hook_removed();
    EXPECT_EQ(tables.tracked_bits(), 0u);
}

// Ctrl then Q fires 1; republishing with Ctrl held clears the per-press latch, so a repeated Q
// down fires again, where ChordFiresOncePerPress shows a repeat normally gives 0.
TEST(KeyBindingTable, PublishingClearsTheMatchingState) {
    InputTables tables;
    tables.keyboard_hook_installed(0);
    const KeyBindingEntry binding = make_key_binding(*parse_hotkey("Ctrl+Q"), 1, true);
    tables.publish_key_bindings({&binding, 1}, no_keys_down);
    tables.on_key_event(kLCtrl, KeyTransition::Down, false, no_keys_down);
    EXPECT_EQ(tables.on_key_event(kQ, KeyTransition::Down, false, no_keys_down).fired_id, 1u);
    // Republished while both are held: the latch is gone, so the repeat fires again.
    tables.publish_key_bindings({&binding, 1}, ctrl_held);
    EXPECT_EQ(tables.on_key_event(kQ, KeyTransition::Down, false, no_keys_down).fired_id, 1u);
    // An empty table matches nothing.
    tables.publish_key_bindings({}, no_keys_down);
    EXPECT_EQ(tables.on_key_event(kQ, KeyTransition::Down, false, no_keys_down).fired_id, 0u);
}

}  // namespace
}  // namespace veilmark
