// The tray's and the floating button's decisions without a desktop: badge
// pixels and slots, single and double clicks, the add retry, the menus, the
// button's position, and the command lines of started programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/command_line.hpp"
#include "veilmark/core/shell/float_geometry.hpp"
#include "veilmark/core/shell/shell_menus.hpp"
#include "veilmark/core/shell/tray_badges.hpp"
#include "veilmark/core/shell/tray_clicks.hpp"
#include "veilmark/core/shell/tray_presence.hpp"
#include "veilmark/core/texts/texts.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include "veilmark/common/utf8.hpp"
#endif

namespace veilmark {
namespace {

// Builds a width × height image of one colour, stored row by row with four bytes per pixel in r,
// g, b, a order; a 32 × 32 image holds 4096 bytes.
RgbaImage solid(std::uint32_t width, std::uint32_t height, Rgba colour) {
    RgbaImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {colour.r, colour.g, colour.b, colour.a});
    return image;
}

// Reads the pixel at column x, row y from that layout: (3, 2) in a 32-wide image starts at byte (2
// × 32 + 3) × 4 = 268. Nothing is bounds-checked, so callers keep x and y inside the image.
Rgba pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The expected values fit margin = 5% of the smaller side but at least 1, radius = 22% of it but
// at least 2.5, and centre = side − radius − margin − 0.5: for 32 that is 32 − 7.04 − 1.6 − 0.5 =
// 22.86, and for 8 the minimums give 8 − 2.5 − 1 − 0.5 = 4.
TEST(TrayBadge, GeometryFollowsTheImageSizeWithItsMinimums) {
    const BadgeGeometry large = badge_geometry(32, 32);
    EXPECT_FLOAT_EQ(large.margin, 1.6f);
    EXPECT_FLOAT_EQ(large.radius, 7.04f);
    EXPECT_NEAR(large.centre_x, 22.86f, 1e-4);
    EXPECT_NEAR(large.centre_y, 22.86f, 1e-4);
    const BadgeGeometry small = badge_geometry(8, 8);
    EXPECT_FLOAT_EQ(small.margin, 1.0f);
    EXPECT_FLOAT_EQ(small.radius, 2.5f);
    EXPECT_FLOAT_EQ(small.centre_x, 4.0f);
    // The centre still comes from the image's own width, 48 − 3.52 − 1 − 0.5, while 16 × 0.05 =
    // 0.8 is raised to the margin's minimum of 1.
    const BadgeGeometry wide = badge_geometry(48, 16);  // the smaller side decides the size
    EXPECT_FLOAT_EQ(wide.radius, 3.52f);
    EXPECT_NEAR(wide.centre_x, 48 - 3.52f - 1.0f - 0.5f, 1e-4);
}

TEST(TrayBadge, DrawsTheDotInAWhiteRingAndLeavesTheRestAlone) {
    const Rgba base_colour{10, 20, 30, 0};
    const RgbaImage base = solid(32, 32, base_colour);
    // Every slot is drawn over the same base, and each may change only the badge corner of the 32
    // × 32 image, whose centre of 22.86 lands in pixel (23, 23).
    for (std::uint8_t slot = 0; slot < kBadgeSlotCount; ++slot) {
        SCOPED_TRACE(static_cast<int>(slot));
        const RgbaImage badge = draw_badge(base, slot);
        ASSERT_EQ(badge.pixels.size(), base.pixels.size());
        EXPECT_EQ(pixel(badge, 23, 23), badge_colour(slot));          // the centre
        EXPECT_EQ(pixel(badge, 15, 23), (Rgba{255, 255, 255, 255}));  // 7.86 px left of it: the ring
        EXPECT_EQ(pixel(badge, 0, 0), base_colour);                   // the far corner
        EXPECT_EQ(pixel(badge, 31, 0), base_colour);
        EXPECT_EQ(pixel(badge, 10, 31), base_colour);
        // The dot's edge is blended, neither base nor colour.
        const Rgba edge = pixel(badge, 23, 16);
        EXPECT_NE(edge, badge_colour(slot));
        EXPECT_NE(edge, base_colour);
        // The ring goes on first and the dot over it: 6.86 px from the
        // centre, 0.32 of white and then 0.68 of the colour (the other way
        // round the colour would come out paler: for red 197, 117, 113).
        const Rgba edges[kBadgeSlotCount] = {
            {194, 76, 69, 199}, {80, 150, 87, 199}, {202, 162, 38, 199}, {51, 133, 198, 199}};
        EXPECT_EQ(edge, edges[slot]);
    }
    // The four slot colours are fixed and fully opaque; slot 0 is the first one tried in the
    // red-to-blue order that the slot test relies on.
    EXPECT_EQ(badge_colour(0), (Rgba{0xF4, 0x43, 0x36, 0xFF}));
    EXPECT_EQ(badge_colour(1), (Rgba{0x4C, 0xAF, 0x50, 0xFF}));
    EXPECT_EQ(badge_colour(2), (Rgba{0xFF, 0xC1, 0x07, 0xFF}));
    EXPECT_EQ(badge_colour(3), (Rgba{0x21, 0x96, 0xF3, 0xFF}));
}

TEST(TrayBadge, BlendRoundsHalvesAwayFromZeroAndSkipsNoCoverage) {
    std::uint8_t p[4] = {0, 1, 255, 100};
    // Each colour channel moves toward the colour by the coverage, c + (colour − c) × 0.5, so 0
    // gives 127.5 → 128 and 1 gives 0.5 → 1, halves going away from zero. The expected alpha
    // ignores the colour's own alpha and fits a + (255 − a) × 0.5 = 177.5 → 178.
    blend_pixel(p, Rgba{255, 0, 0, 0}, 0.5f);
    EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{128, 1, 128, 178}));
    std::uint8_t q[4] = {7, 8, 9, 10};
    // Zero and negative coverage both leave the pixel as it was, even with an opaque white colour.
    blend_pixel(q, Rgba{255, 255, 255, 255}, 0.0f);
    blend_pixel(q, Rgba{255, 255, 255, 255}, -1.0f);
    EXPECT_EQ((Rgba{q[0], q[1], q[2], q[3]}), (Rgba{7, 8, 9, 10}));
}

TEST(TrayBadge, FirstActiveSlotWinsRedToBlue) {
    const TrayBadges defaults;  // red hidden, green auto_hide, yellow hide_current, blue freeze
    struct Case {
        std::string name;
        TrayBadges badges;
        BadgeFlags flags;
        std::optional<std::uint8_t> slot;
    };
    const std::vector<Case> cases = {
        {"auto hide alone: green", defaults, {.auto_hide_enabled = true}, 1},
        {"hidden and auto hide: red wins", defaults, {.any_hidden = true, .auto_hide_enabled = true}, 0},
        {"freeze alone: blue", defaults, {.freeze_after_hide = true}, 3},
        {"nothing active", defaults, {}, std::nullopt},
        {"all keys empty, everything on", TrayBadges{"", "", "", ""},
         {true, true, true, true, true, false}, std::nullopt},
        {"elevated and paused monitoring", TrayBadges{"nonsense", "", "elevated", "monitor_paused"},
         {.elevated = false, .monitoring = false}, 3},
        {"elevated", TrayBadges{"", "", "elevated", "monitor_paused"}, {.elevated = true}, 2},
    };
    // active_badge_slot tries the four keys in slot order and returns the first whose condition
    // holds, or nothing. An empty or unrecognised key never counts, as the "nonsense" and
    // all-empty rows show, and the paused-monitoring key counts when the monitoring flag is false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(active_badge_slot(c.badges, c.flags), c.slot);
    }
}

TEST(TrayClicks, SingleAndDoubleClicksByTheDoubleClickTime) {
    // The three words are the left, double and right click actions, in that order.
    const TrayClicks clicks{"toggle", "settings", "menu"};
    // The state carries the pending click and the swallow flag from call to call, so one object is
    // used through the whole test and each step depends on the ones before it.
    TrayClickState state;
    // A single click waits for the timer, which then runs the left action.
    TrayClickStep step = on_tray_mouse_message(state, kTrayLeftButtonUp, clicks);
    EXPECT_TRUE(step.start_click_timer);
    EXPECT_FALSE(step.run);
    EXPECT_EQ(on_tray_click_timer(state, clicks), "toggle");
    // The first tick clears the pending click, so a second tick finds nothing to run.
    EXPECT_FALSE(on_tray_click_timer(state, clicks)) << "a second tick runs nothing";

    // A double click: the pending click is cancelled, the double action runs
    // once, the button-up after it is swallowed.
    on_tray_mouse_message(state, kTrayLeftButtonUp, clicks);
    // The double-click cancels the pending click and its timer and arms the swallow flag for the
    // button-up that follows.
    step = on_tray_mouse_message(state, kTrayLeftDoubleClick, clicks);
    EXPECT_TRUE(step.kill_click_timer);
    EXPECT_EQ(step.run, "settings");
    // That button-up is swallowed and clears the flag, so it neither starts a timer nor runs an
    // action.
    step = on_tray_mouse_message(state, kTrayLeftButtonUp, clicks);
    EXPECT_FALSE(step.run);
    EXPECT_FALSE(step.start_click_timer);
    EXPECT_FALSE(on_tray_click_timer(state, clicks)) << "a late timer tick must not run the left action";
    EXPECT_FALSE(state.swallow_tray_up);

    // The right button runs its action directly, without a timer.
    EXPECT_EQ(on_tray_mouse_message(state, kTrayRightButtonUp, clicks).run, "menu");
    // Any other message, here a mouse move, changes nothing and asks for nothing.
    step = on_tray_mouse_message(state, 0x0200, clicks);
    EXPECT_FALSE(step.run || step.start_click_timer || step.kill_click_timer);

    // Without a double-click action the left action runs at once.
    const TrayClicks no_double{"menu", "none", ""};
    // With the double action "none" there is nothing to wait for, so the left action runs at once
    // and no click stays pending.
    step = on_tray_mouse_message(state, kTrayLeftButtonUp, no_double);
    EXPECT_EQ(step.run, "menu");
    EXPECT_FALSE(step.start_click_timer);
    EXPECT_FALSE(state.pending_tray_click);
}

TEST(TrayClicks, ActionWords) {
    // Only the exact lowercase words match; a case change, a trailing blank, "none" and the empty
    // string all give None.
    EXPECT_EQ(tray_action("toggle"), TrayAction::Toggle);
    EXPECT_EQ(tray_action("menu"), TrayAction::Menu);
    EXPECT_EQ(tray_action("settings"), TrayAction::Settings);
    for (const char* other : {"none", "", "Toggle", "settings "}) EXPECT_EQ(tray_action(other), TrayAction::None);
}

TEST(TrayPresence, RetryStopsAfterThirtyAttemptsAndTheTaskbarStillAddsLater) {
    // Counts the shell calls and lets the test switch the shell between refusing and accepting.
    int calls = 0;
    bool shell_ready = false;
    const TrayAddCall add = [&] {
        ++calls;
        return shell_ready;
    };
    TrayPresence presence;
    presence.set_wanted(true);
    // The first add fails, leaving the presence to the retry ticks.
    EXPECT_FALSE(presence.add(add));
    std::vector<TrayRetryStep> steps;
    // Of 35 ticks, ticks 1–29 call the shell and keep trying, tick 30 calls it once more and gives
    // up, and ticks 31–35 stop without calling, so the shell sees 1 + 30 calls.
    for (int tick = 0; tick < 35; ++tick) steps.push_back(presence.retry_tick(add));
    EXPECT_EQ(calls, 1 + 30);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), TrayRetryStep::KeepTrying), 29);
    EXPECT_EQ(steps[29], TrayRetryStep::GaveUp);
    EXPECT_EQ(steps[30], TrayRetryStep::Stop);
    EXPECT_EQ(presence.retry_count(), 30u);

    shell_ready = true;
    // A taskbar restart adds again even after the retries gave up, and resets the retry count.
    EXPECT_TRUE(presence.on_taskbar_created(add));
    EXPECT_TRUE(presence.added());
    EXPECT_EQ(presence.retry_count(), 0u);
    EXPECT_EQ(presence.retry_tick(add), TrayRetryStep::Stop) << "nothing to retry once added";
    const int before = calls;
    // add on an icon already added returns true without calling the shell.
    EXPECT_TRUE(presence.add(add));
    EXPECT_EQ(calls, before) << "an added icon is not added twice";

    // A taskbar restart while the icon is not wanted adds nothing.
    presence.set_wanted(false);
    // Once the icon is not wanted, the restart adds nothing, added() reads false and a retry tick
    // has nothing to do.
    EXPECT_FALSE(presence.on_taskbar_created(add));
    EXPECT_FALSE(presence.added());
    EXPECT_EQ(presence.retry_tick(add), TrayRetryStep::Stop);

    // A retry that succeeds ends the timer.
    TrayPresence late;
    late.set_wanted(true);
    shell_ready = false;
    late.add(add);
    late.retry_tick(add);
    shell_ready = true;
    // A retry that gets through reports Added and resets the count, which lets the caller stop its
    // timer.
    EXPECT_EQ(late.retry_tick(add), TrayRetryStep::Added);
    EXPECT_EQ(late.retry_count(), 0u);
}

TEST(ShellMenus, TrayMenuOrderTextsAndChecks) {
    // The arguments choose, in order, the show or hide wording of the second entry, the check on
    // auto hide and the check on autostart.
    const std::vector<MenuEntry> hidden = tray_menu_entries(true, true, false);
    const std::vector<MenuEntry> expected = {
        {menu_id::settings, text_id::settings},
        {menu_id::toggle_hidden, text_id::show_windows},
        {menu_id::recovery_tool, text_id::recovery_tool},
        {menu_id::auto_hide, text_id::auto_hide, true},
        {menu_id::autostart, text_id::start_with_windows, false},
        {menu_id::about, text_id::about},
        {.separator = true},
        {menu_id::exit, text_id::exit},
    };
    EXPECT_EQ(hidden, expected);
    // The opposite arguments flip all three; the indexes below rely on the fixed entry order
    // above, so reordering the menu breaks them.
    const std::vector<MenuEntry> shown = tray_menu_entries(false, false, true);
    EXPECT_EQ(shown[1].text, text_id::hide_windows);
    EXPECT_FALSE(shown[3].checked);
    EXPECT_TRUE(shown[4].checked);
    EXPECT_EQ(float_menu_entries(), (std::vector<MenuEntry>{{menu_id::settings, text_id::settings},
                                                            {.separator = true},
                                                            {menu_id::exit, text_id::exit}}));
}

// The expected points fit a 64-pixel button: x is kept between left and right − 64 and y between
// top and bottom − 64, so 1900 becomes 1920 − 64 = 1856 and 1030 becomes 1040 − 64 = 976.
TEST(FloatGeometry, ClampKeepsTheButtonOnTheMonitor) {
    struct Case {
        std::string name;
        ScreenPoint position;
        ScreenRect area;
        ScreenPoint expected;
    };
    const ScreenRect primary{0, 0, 1920, 1040};
    // A monitor to the right of the primary, as left, top, right, bottom; its top of −200 is a
    // valid lower bound for y.
    const ScreenRect second{1920, -200, 3200, 824};
    const std::vector<Case> cases = {
        {"inside stays", {100, 100}, primary, {100, 100}},
        {"past the right and bottom edges", {1900, 1030}, primary, {1856, 976}},
        {"past the left and top edges", {-50, -10}, primary, {0, 0}},
        {"a second monitor with negative top", {1800, -500}, second, {1920, -200}},
        {"inside the second monitor", {3000, 100}, second, {3000, 100}},
        {"an area narrower than the button", {30, 5000}, {10, 0, 50, 40}, {10, 0}},
        {"extreme coordinates", {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {INT32_MAX - 64, INT32_MIN}},
    };
    // Where the area is smaller than the button, right − 64 falls below left (50 − 64 = −14
    // against 10) and the left and top edge win; at the extremes INT32_MAX − 64 is reached without
    // overflow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamp_to_monitor(c.position, c.area), c.expected);
    }
    // The start point sits 24 pixels in from the right and bottom edges: 1920 − 64 − 24 = 1832 and
    // 1040 − 64 − 24 = 952. In a 40-pixel area it falls back to the top-left corner.
    EXPECT_EQ(float_start_position(primary), (ScreenPoint{1832, 952}));
    EXPECT_EQ(float_start_position({0, 0, 40, 40}), (ScreenPoint{0, 0}));
}

TEST(CommandLine, ArgumentsSurviveTheRuntimesParser) {
    struct Case {
        std::string argument;
        std::string written;
    };
    // A plain argument is written as is, even with a trailing backslash; an empty one or one
    // holding a blank or tab is quoted, with trailing backslashes doubled before the closing
    // quote. Each inner quote gets a backslash, and backslashes right before a quote are doubled
    // first, so a\"b becomes "a\\\"b".
    const std::vector<Case> cases = {
        {"restore", "restore"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {R"(C:\no\blank\)", R"(C:\no\blank\)"},
        {R"(C:\with blank\)", R"("C:\with blank\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"\"C:\\R&D\\Veilmark.exe\"", R"("\"C:\R&D\Veilmark.exe\"")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string line;
        // The argument is appended to the line passed in, here an empty one, so each case shows
        // its written form alone.
        append_command_line_argument(line, c.argument);
        EXPECT_EQ(line, c.written);
    }
    const std::vector<std::string> page{"about"};
    // The program path holding a blank is quoted, and the arguments follow it after single spaces.
    EXPECT_EQ(command_line(R"(C:\Program Files\Veilmark\config.exe)", page),
              R"("C:\Program Files\Veilmark\config.exe" about)");

#ifdef _WIN32
    // The system's own parser reads every argument back.
    std::vector<std::string> arguments;
    for (const Case& c : cases) arguments.push_back(c.argument);
    // The line is converted to UTF-16 because CommandLineToArgvW reads wide text.
    const std::u16string line = utf8_to_utf16(command_line(R"(C:\A B\p.exe)", arguments));
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    ASSERT_NE(parsed, nullptr);
    // The parser's count includes the program as argument 0, hence the + 1.
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
    EXPECT_EQ(std::wstring(parsed[0]), L"C:\\A B\\p.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring got = parsed[i + 1];
        EXPECT_EQ(utf16_to_utf8(std::u16string(got.begin(), got.end())), arguments[i]);
    }
    // CommandLineToArgvW returns one LocalAlloc block, freed with a single LocalFree.
    LocalFree(parsed);
#endif
}

}  // namespace
}  // namespace veilmark
