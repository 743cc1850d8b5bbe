// Window events against the hidden records: closed, shown again, renamed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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
    bool answering(std::int64_t) override { return true; }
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

    // The press-back lands, and the program shows the window a second time:
    // it wants it back.
    windows.clock += 100ms;
    windows.windows[0x10].visible = false;
    EXPECT_EQ(event(kEventObjectHide, 0x10), WindowEventFollowUp{});
    EXPECT_TRUE(state.on_their_way.empty()) << "the press-back was reported to land";
    windows.windows[0x10].visible = true;
    EXPECT_EQ(event(kEventObjectShow, 0x10), (WindowEventFollowUp{true, true}));
    EXPECT_FALSE(is_hidden(state, 0x10));
}

// A hidden window shows while a hide of core's is still on its way to it: a
// show of core's given before that hide has landed first. The record stays
// and nothing is sent. Once the hide has landed, the window shown again is
// the program's own doing and is handled as ever (here: dropped, long after
// its hide), with a show behind core's commands (should a hide of core's
// still wait in the program after all), counted until it settles.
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
    const std::vector<std::pair<std::int64_t, ShowCommand>> behind = {{0x10, ShowCommand::ShowAsItIs}};
    EXPECT_EQ(windows.commands, behind);
    ASSERT_NE(state.on_their_way.find(0x10), nullptr);
    EXPECT_TRUE(state.on_their_way.find(0x10)->shows);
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

}  // namespace
}  // namespace veilmark
