// Window events against the hidden records: closed, shown again, renamed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "../hiding/engine_fixture.hpp"
#include "veilmark/core/agent/window_events.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

struct FakeWindows : WindowOps {
    struct Window {
        bool visible = false, minimized = false, maximized = false;
    };
    std::map<std::int64_t, Window> windows;
    std::vector<std::pair<std::int64_t, ShowCommand>> commands;
    std::chrono::steady_clock::time_point clock{};

    bool exists(std::int64_t h) override { return windows.contains(h); }
    std::uint32_t process_id(std::int64_t) override { return 1; }
    bool visible(std::int64_t h) override { return windows[h].visible; }
    bool minimized(std::int64_t h) override { return windows[h].minimized; }
    bool maximized(std::int64_t h) override { return windows[h].maximized; }
    void show(std::int64_t h, ShowCommand c) override { commands.emplace_back(h, c); }
    std::vector<WindowInfo> enumerate() override { return {}; }
    std::int64_t foreground() override { return 0; }
    std::vector<OwnedWindow> owned_visible_windows() override { return {}; }
    std::unordered_set<std::uint32_t> processes_showing_windows() override { return {}; }
    std::chrono::steady_clock::time_point now() override { return clock; }
    void pause(std::chrono::milliseconds d) override { clock += d; }
};

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        state.hidden = {{0x10, 1, "", "a.exe", "A", RestoreMode::Show}, {0x20, 1, "", "a.exe", "B", RestoreMode::Skip}};
        state.hide_times[0x10] = windows.clock;
        state.hide_times[0x20] = windows.clock;
        windows.windows[0x10] = {true, false, false};
        windows.windows[0x20] = {true, false, false};
    }
    WindowEventFollowUp event(std::uint32_t id, std::int64_t hwnd) {
        return handle_window_event(id, hwnd, state, rules, windows,
                                   [this](std::int64_t h) { return titles.contains(h) ? titles[h] : "无标题窗口"; });
    }

    HiddenState state;
    std::vector<WindowRule> rules;
    FakeWindows windows;
    std::map<std::int64_t, std::string> titles;
};

TEST_F(WindowEvents, ClosedWindowLosesItsRecord) {
    EXPECT_EQ(event(kEventObjectDestroy, 0x10), (WindowEventFollowUp{true, true}));
    EXPECT_FALSE(is_hidden(state, 0x10));
    EXPECT_EQ(event(kEventObjectDestroy, 0x99), WindowEventFollowUp{});
}

TEST_F(WindowEvents, SelfShownRightAfterTheHideIsPressedBackThenDroppedTheSecondTime) {
    windows.windows[0x10].maximized = true;
    windows.clock += 1s;
    EXPECT_EQ(event(kEventObjectShow, 0x10), (WindowEventFollowUp{true, false}));
    EXPECT_TRUE(is_hidden(state, 0x10));
    EXPECT_EQ(state.hidden[0].restore, RestoreMode::Maximized);
    const std::vector<std::pair<std::int64_t, ShowCommand>> pressed = {{0x10, ShowCommand::ShowMinNoActive},
                                                                       {0x10, ShowCommand::Hide}};
    EXPECT_EQ(windows.commands, pressed);

    // The second show of the same window: the user or program wants it back.
    windows.clock += 100ms;
    EXPECT_EQ(event(kEventObjectShow, 0x10), (WindowEventFollowUp{true, true}));
    EXPECT_FALSE(is_hidden(state, 0x10));
}

// A hidden window shows while a hide of core's is still on its way to it: a
// show of core's given before that hide has landed first. The record stays
// and nothing is sent. Once the hide has landed, the window shown again is
// the program's own doing and is handled as ever (here: dropped, long after
// its hide).
TEST_F(WindowEvents, AShowLandingBeforeAHideStillOnItsWayKeepsTheRecord) {
    windows.windows[0x10].visible = false;
    windows.clock += 5s;
    state.on_their_way.given(0x10, 1, true, false, windows.clock);   // a show, then
    state.on_their_way.given(0x10, 1, false, false, windows.clock);  // a hide, neither landed

    windows.windows[0x10].visible = true;  // the show lands
    windows.clock += 100ms;
    EXPECT_EQ(event(kEventObjectShow, 0x10), WindowEventFollowUp{});
    EXPECT_TRUE(is_hidden(state, 0x10));
    EXPECT_TRUE(windows.commands.empty());

    windows.windows[0x10].visible = false;  // the hide lands, and the program shows the window again
    windows.windows[0x10].visible = true;
    windows.clock += 100ms;
    EXPECT_EQ(event(kEventObjectShow, 0x10), (WindowEventFollowUp{true, true}));
    EXPECT_FALSE(is_hidden(state, 0x10));
    EXPECT_EQ(state.on_their_way.find(0x10), nullptr);
}

TEST_F(WindowEvents, ShowAfterTheGraceTimeDropsTheRecord) {
    windows.clock += 2999ms;  // still 2 whole seconds
    EXPECT_EQ(event(kEventObjectShow, 0x10), (WindowEventFollowUp{true, false}));
    windows.clock += 1s;
    EXPECT_EQ(event(kEventObjectShow, 0x20), (WindowEventFollowUp{true, true}));  // 3 s after its hide
    EXPECT_FALSE(is_hidden(state, 0x20));
}

TEST_F(WindowEvents, SkipModeKeepsItsRestoreWhenPressedBack) {
    windows.windows[0x20].maximized = true;
    event(kEventObjectShow, 0x20);
    EXPECT_EQ(state.hidden[1].restore, RestoreMode::Skip);
    EXPECT_TRUE(state.reappeared.contains(0x20));
}

TEST_F(WindowEvents, ReshownMinimizedStaysHidden) {
    windows.windows[0x10].minimized = true;
    windows.clock += 10s;
    EXPECT_EQ(event(kEventObjectShow, 0x10), WindowEventFollowUp{});
    EXPECT_TRUE(is_hidden(state, 0x10));
    EXPECT_EQ(state.hidden[0].restore, RestoreMode::Normal);
    EXPECT_TRUE(windows.commands.empty());
}

TEST_F(WindowEvents, UnknownWindowShownIsIgnored) {
    EXPECT_EQ(event(kEventObjectShow, 0x77), WindowEventFollowUp{});
    EXPECT_EQ(state.hidden.size(), 2u);
}

TEST_F(WindowEvents, RenameFollowsRecordsAndBoundRules) {
    WindowRule bound;
    bound.hwnd = 0x30;
    bound.title = "Old";
    WindowRule pattern = bound;
    pattern.regex = "Old.*";
    rules = {bound, pattern};

    titles[0x30] = "New";
    EXPECT_EQ(event(kEventObjectNameChange, 0x30), WindowEventFollowUp{});
    EXPECT_EQ(rules[0].title, "New");
    EXPECT_EQ(rules[1].title, "Old");  // a rule with a pattern is not bound by handle

    titles[0x10] = "A2";
    event(kEventObjectNameChange, 0x10);
    EXPECT_EQ(state.hidden[0].title, "A2");

    // A rename to an empty title changes nothing.
    titles.erase(0x30);
    event(kEventObjectNameChange, 0x30);
    EXPECT_EQ(rules[0].title, "New");
}

// ---- reports of shows that come late, with the engine at work ----

class LateShowReports : public testing::EngineTest {
protected:
    LateShowReports() {
        config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
        add_window(100, 10);
    }
    // The report of the system that window 100 became visible at `at`,
    // handled now.
    WindowEventFollowUp report_shown(std::chrono::steady_clock::time_point at) {
        return handle_window_event(kEventObjectShow, 100, state, config.window_rules, desktop,
                                   [](std::int64_t) { return std::string("window 100"); }, at);
    }
    // Passes time until window 100 shows as `visible`; when it does.
    std::chrono::steady_clock::time_point until_visible(bool visible) {
        for (int step = 0; step < 60'000 && desktop[100].visible != visible; ++step) desktop.pause(1ms);
        return desktop.now();
    }
};

// The program shows a window whose show was on its way just before a hide
// is given to it: the hide's look sees it shown, the hide lands within the
// wait, and then the report of that show comes, long after the hide. The
// window is hidden by then: the report is old news, and the record stays,
// so that the next show brings the window back.
TEST_F(LateShowReports, AShowReportedAfterTheHideThatFollowedItHasLandedKeepsTheRecord) {
    trigger_hide(context, TriggerSource::Hotkey);
    ASSERT_FALSE(desktop[100].visible);
    desktop.set_delay(10, 1000ms);
    show_all(context, TriggerSource::Hotkey);  // the wait ends with the show on its way
    const auto shown = until_visible(true);
    desktop.set_delay(10, 1ms);  // keeps up from now on
    trigger_hide(context, TriggerSource::Hotkey);
    ASSERT_FALSE(desktop[100].visible);
    ASSERT_TRUE(state.on_their_way.empty()) << "the hide was seen to land";
    desktop.pause(3s);

    EXPECT_EQ(report_shown(shown), WindowEventFollowUp{});
    EXPECT_TRUE(is_hidden(state, 100));
    show_all(context, TriggerSource::Hotkey);
    desktop.pause(1s);
    EXPECT_TRUE(desktop[100].visible) << "hidden with no record";
}

// A show and a hide of core's are queued one behind the other in a slow
// program. A look sees the show land; the report of that show, dated by a
// tick count that makes it seem a few milliseconds newer than the look,
// comes after. It is not counted again: the hide still on its way keeps the
// record, so that the window comes back at the next show.
TEST_F(LateShowReports, TheReportOfAShowALookHasCountedKeepsTheHideBehindItOnItsWay) {
    trigger_hide(context, TriggerSource::Hotkey);
    desktop.set_delay(10, 3000ms);
    show_all(context, TriggerSource::Hotkey);     // the show lands in 3 s
    trigger_hide(context, TriggerSource::Hotkey);  // and the hide behind it in 6
    ASSERT_EQ(state.on_their_way.find(100)->changes, 2u);
    const auto shown = until_visible(true);
    desktop.pause(5ms);
    state.on_their_way.look_at_all(desktop);  // the agent's follow-up, within a tick
    ASSERT_EQ(state.on_their_way.find(100)->changes, 1u);

    EXPECT_EQ(report_shown(shown + 10ms), WindowEventFollowUp{});
    EXPECT_TRUE(is_hidden(state, 100));
    ASSERT_NE(state.on_their_way.find(100), nullptr) << "the hide behind the show is still on its way";
    trigger_hide(context, TriggerSource::Hotkey);  // prunes what no longer hides
    EXPECT_TRUE(is_hidden(state, 100));
    until_visible(false);
    show_all(context, TriggerSource::Hotkey);
    until_visible(true);
    EXPECT_TRUE(desktop[100].visible) << "hidden with no record";
}

}  // namespace
}  // namespace veilmark
