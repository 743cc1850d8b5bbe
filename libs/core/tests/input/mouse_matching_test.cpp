// The mouse hook's decisions: click counting with the configured
// multi-click time and modifiers, screen corners with the zone edge, the
// cool-down and the flick's time and speed limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veilmark/core/input/input_tables.hpp"
#include "veilmark/core/input/trigger_application.hpp"

namespace veilmark {
namespace {

// Every click and move time in these tests is a millisecond offset added to this base, so an event
// at offset 0 still carries a nonzero tick.
constexpr std::uint64_t kT0 = 1'000'000;  // a tick well past boot

// Every point maps to one 1280 by 1024 monitor at the origin, so the far corners are measured from
// the exclusive bounds 1280 and 1024.
std::optional<ScreenRect> primary_monitor(ScreenPoint) { return ScreenRect{0, 0, 1280, 1024}; }
// A lookup that finds no monitor; the NoMonitor case expects no corner even at (0, 0).
std::optional<ScreenRect> no_monitor(ScreenPoint) { return std::nullopt; }
std::uint32_t no_keys_down() { return 0; }
// Only the right Ctrl bit is set, yet it satisfies a "Ctrl" modifier text.
std::uint32_t ctrl_held() { return tracked_key::right_ctrl; }
// Ctrl together with Shift is one modifier too many for a "Ctrl" binding, because held keys must
// match exactly.
std::uint32_t ctrl_shift_held() { return tracked_key::left_ctrl | tracked_key::left_shift; }

// One press of a button, whether the hook should report it, and the keys held at that moment.
struct Click {
    std::uint64_t at;  // ms after kT0
    bool fires;
    TrackedBitsReader keys = no_keys_down;
};

// One scenario: the click count and modifier text configured for the middle button, its
// multi-click time, and the presses in the order they are fed.
struct ClickCase {
    std::string name;
    std::uint8_t clicks;
    std::string modifiers;
    std::uint32_t multi_click_ms;
    std::vector<Click> clicks_seen;
};

class ClickCounting : public ::testing::TestWithParam<ClickCase> {};

// Each press of the middle button is followed at the same tick by a press of the disabled left
// button, and the expected middle results are unchanged, so presses on another slot leave the
// middle count alone.
TEST_P(ClickCounting, FiresOnTheCompletingClick) {
    const ClickCase& c = GetParam();
    MouseSetting mouse;
    mouse.middle = MouseButton{true, c.clicks, c.modifiers};
    mouse.multi_click_ms = c.multi_click_ms;
    InputTables tables;
    // Settings take effect only once published to the tables; mouse_settings_of also turns a click
    // count of 0 into 1 and the modifier text into bits.
    tables.publish_mouse_settings(mouse_settings_of(mouse));
    for (std::size_t i = 0; i < c.clicks_seen.size(); ++i) {
        const Click& click = c.clicks_seen[i];
        EXPECT_EQ(tables.on_mouse_button(MouseSlot::Middle, kT0 + click.at, click.keys), click.fires)
            << c.name << ", click " << i;
        EXPECT_FALSE(tables.on_mouse_button(MouseSlot::Left, kT0 + click.at, click.keys)) << "left is disabled";
    }
}

// Traces, 350 ms window: 0 starts a count, 300 completes it, 400 starts anew since firing resets,
// 700 completes again. 350 apart still counts, but 1351 is 351 after 1000 and starts over, so 1400
// completes. An 800 ms setting lets a 700 ms pair fire. Clicks 0 fires on every press. With
// "Ctrl", a press without Ctrl at 100 breaks the count begun at 0, so only 300 completes.
// "Ctrl+foo" acts as plain Ctrl here.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ClickCounting,
    ::testing::Values(
        ClickCase{"DoubleWithinTheTime", 2, "", 350, {{0, false}, {300, true}, {400, false}, {700, true}}},
        ClickCase{"TimeLimitIsInclusive", 2, "", 350, {{0, false}, {350, true}, {1000, false}, {1351, false}, {1400, true}}},
        ClickCase{"NotTheSystemDoubleClickTime", 2, "", 800, {{0, false}, {700, true}}},
        ClickCase{"ZeroClicksMeansOne", 0, "", 350, {{0, true}, {10, true}}},
        ClickCase{"TripleClick", 3, "", 350, {{0, false}, {200, false}, {400, true}}},
        ClickCase{"ModifiersMustMatchExactly", 1, "Ctrl+foo", 350,
                  {{0, false}, {10, true, ctrl_held}, {20, false, ctrl_shift_held}}},
        ClickCase{"WrongModifiersRestartTheCount", 2, "Ctrl", 350,
                  {{0, false, ctrl_held}, {100, false}, {200, false, ctrl_held}, {300, true, ctrl_held}}},
        ClickCase{"NoModifiersIgnoresHeldOnes", 1, "", 350, {{0, true, ctrl_shift_held}}}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return info.param.name; });

// Only the second side button is enabled; the first side button stays silent, so the two do not
// share a setting.
TEST(MouseSlots, SideButtonsAreSlotsOfTheirOwn) {
    MouseSetting mouse;
    mouse.side2 = MouseButton{true, 1, ""};
    InputTables tables;
    tables.publish_mouse_settings(mouse_settings_of(mouse));
    EXPECT_FALSE(tables.on_mouse_button(MouseSlot::Side1, kT0, no_keys_down));
    EXPECT_TRUE(tables.on_mouse_button(MouseSlot::Side2, kT0, no_keys_down));
}

struct Move {
    std::int32_t x, y;
    std::uint64_t at;  // ms after kT0
    bool fires;
};

// One corner scenario: the corner_bit flags published, the moves in order, and the monitor lookup
// used for every move.
struct CornerCase {
    std::string name;
    std::uint32_t bits;
    std::vector<Move> moves;
    MonitorLookup monitor = primary_monitor;
};

class Corners : public ::testing::TestWithParam<CornerCase> {};

// Installing the hook comes after publishing the bits and clears any remembered move, so each
// case's first move has no predecessor.
TEST_P(Corners, FireAsExpected) {
    const CornerCase& c = GetParam();
    InputTables tables;
    tables.publish_corner_bits(c.bits);
    tables.mouse_hook_installed();
    for (std::size_t i = 0; i < c.moves.size(); ++i) {
        const Move& m = c.moves[i];
        EXPECT_EQ(tables.on_mouse_move({m.x, m.y}, kT0 + m.at, c.monitor), m.fires) << c.name << ", move " << i;
    }
}

using namespace corner_bit;
// Top-left zone covers 0..10, so 11 on either axis is out; bottom-right needs x of at least 1270
// and y of at least 1014. Cool-down: fired at 0, 999 later is refused, 1000 later fires. Flick:
// 180 px in 120 ms is exactly 1.5 px/ms and fires; 179 px falls short; 121 ms apart fails even
// over 400 px; 2 px in 1 ms fires; 0 ms apart never does. Drift of 4 px per axis per 16 ms stays
// far below the speed.
INSTANTIATE_TEST_SUITE_P(
    ScreenCorners, Corners,
    ::testing::Values(
        CornerCase{"TenPixelsInIsTheZone", top_left, {{10, 10, 0, true}}},
        CornerCase{"ElevenPixelsAcrossIsNot", top_left, {{11, 10, 0, false}, {10, 11, 10, false}}},
        CornerCase{"FarEdgesCountFromTheExclusiveBound", bottom_right,
                   {{1269, 1014, 0, false}, {1270, 1013, 10, false}, {1270, 1014, 20, true}}},
        CornerCase{"OnlyEnabledCorners", top_right | bottom_left, {{0, 0, 0, false}, {1279, 0, 10, true}}},
        CornerCase{"NoCornerNoLook", fast_only, {{0, 0, 0, false}}},
        CornerCase{"OutsideTheMonitor", top_left, {{-1, 5, 0, false}}},
        CornerCase{"NoMonitor", top_left, {{0, 0, 0, false}}, no_monitor},
        CornerCase{"CoolDownOfOneSecond", top_left,
                   {{0, 0, 0, true}, {500, 500, 10, false}, {0, 0, 999, false}, {0, 0, 1000, true}}},
        // Fast only: the last two moves at most 120 ms apart at 1.5 px/ms or more.
        CornerCase{"FlickFires", top_left | fast_only, {{300, 300, 0, false}, {5, 5, 20, true}}},
        CornerCase{"FirstMoveIsNoFlick", top_left | fast_only, {{5, 5, 0, false}}},
        CornerCase{"TwoMovesInOneMillisecondAreNoFlick", top_left | fast_only, {{300, 300, 0, false}, {0, 0, 0, false}}},
        CornerCase{"OneMillisecondIsEnough", top_left | fast_only, {{2, 1, 0, false}, {0, 1, 1, true}}},
        CornerCase{"At120MillisecondsAndExactSpeed", top_left | fast_only, {{180, 0, 0, false}, {0, 0, 120, true}}},
        CornerCase{"At121MillisecondsTooSlowApart", top_left | fast_only, {{400, 0, 0, false}, {0, 0, 121, false}}},
        CornerCase{"JustUnderTheSpeed", top_left | fast_only, {{179, 0, 0, false}, {0, 0, 120, false}}},
        CornerCase{"SlowDriftNeverFlicks", top_left | fast_only,
                   {{16, 16, 0, false}, {12, 12, 16, false}, {8, 8, 32, false}, {4, 4, 48, false}, {0, 0, 64, false}}},
        CornerCase{"SlowDriftFiresWithoutFastOnly", top_left, {{16, 16, 0, false}, {12, 12, 16, false}, {8, 8, 32, true}}}),
    [](const ::testing::TestParamInfo<CornerCase>& info) { return info.param.name; });

// The second installation drops the remembered (400, 400) move, so the jump to (0, 0) has no
// earlier move to be a flick from.
TEST(Corners, InstallingTheHookForgetsTheLastMove) {
    InputTables tables;
    tables.publish_corner_bits(top_left | fast_only);
    tables.mouse_hook_installed();
    EXPECT_FALSE(tables.on_mouse_move({400, 400}, kT0, primary_monitor));
    tables.mouse_hook_installed();
    EXPECT_FALSE(tables.on_mouse_move({0, 0}, kT0 + 10, primary_monitor));
}

}  // namespace
}  // namespace veilmark
