// The restore path over fakes: restore modes, stale handles, identities,
// releasing chosen processes, and what a toggle decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "log_capture.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/window_batch.hpp"

namespace veilmark::testing {
namespace {

using ::testing::ElementsAre;

TEST(WindowBatchRestore, EachModeGivesItsCommands) {
    const struct {
        RestoreMode mode;
        bool visible;
        std::vector<std::string> commands;
    } cases[] = {
        {RestoreMode::Show, false, {"show 1"}},
        {RestoreMode::Normal, false, {"show 1", "restore 1"}},
        {RestoreMode::Normal, true, {"restore 1"}},
        {RestoreMode::Maximized, false, {"show 1", "maximize 1"}},
        {RestoreMode::Maximized, true, {"maximize 1"}},
        {RestoreMode::Minimized, false, {"minnoactive 1"}},
        {RestoreMode::Skip, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Events events;
        FakeDesktop desktop(events);
        desktop.add({.hwnd = 1, .pid = 5, .visible = c.visible, .minimized = true});
        WindowBatch batch(desktop);
        batch.restore(1, c.mode);
        EXPECT_TRUE(batch.wait(kWindowBatchStall, kWindowBatchLimit).empty());
        EXPECT_EQ(events, c.commands);
        EXPECT_EQ(desktop.waited.count(), 0) << "nothing waited for windows that changed at once";
    }
}

// A record whose handle now names another program's window is never shown;
// a window re-created by its program is found again by path and title.
TEST_F(EngineTest, StaleRecordsAreNotShownAndAreLookedForByPathAndTitle) {
    auto& log = LogCapture::instance();
    add_window(100, 10, "Reused");
    add_window(150, 11, "Document");
    add_window(160, 12, kUntitledTitle.data());
    add_window(170, 13, "Gone for good");
    hide({100, 150, 160, 170});

    desktop.close(100);
    add_window(100, 99, "Someone else's window").visible = false;  // the handle went to another program
    desktop.close(150);
    add_window(151, 11, "Document").visible = false;  // re-created while hidden
    add_window(152, 11, "Document").visible = false;
    desktop.close(160);
    add_window(161, 12, kUntitledTitle.data()).visible = false;
    desktop.close(170);
    events.clear();

    const ShowOutcome outcome = show_all(context, TriggerSource::Hotkey);
    EXPECT_EQ(outcome, (ShowOutcome{0, 4, 1, 0}));
    EXPECT_THAT(events, ElementsAre("enumerate", "show 151", "Unmute 10", "Unmute 11", "Unmute 12", "Unmute 13"));
    EXPECT_FALSE(desktop[100].visible);
    EXPECT_FALSE(desktop[161].visible) << "an untitled record is not looked for";
    // A whole line, without the place of the call.
    EXPECT_EQ(log.count("[WARN] 热键触发恢复：显示 0 个窗口；4 条记录的句柄已失效，其中 1 个已按进程与标题找回，3 个未能找回\n"), 1u);
}

TEST_F(EngineTest, ARestoreWithEveryStaleRecordFoundLogsNoWarning) {
    auto& log = LogCapture::instance();
    add_window(100, 10, "Report");
    add_window(101, 10, "Invisible before");
    desktop[101].visible = false;
    hide({100, 101});
    desktop.close(100);
    add_window(102, 10, "Report").visible = false;
    show_all(context, TriggerSource::FloatingButton);
    EXPECT_TRUE(desktop[102].visible);
    EXPECT_EQ(log.count("悬浮窗触发恢复显示 0 个窗口；1 条记录隐藏前就不可见，未予显示"), 1u);
    EXPECT_EQ(log.count("悬浮窗触发恢复："), 0u);
}

TEST_F(EngineTest, UndoReachesOnlyProcessesWhoseIdentityStillMatches) {
    config.setting.freeze_after_hide = true;
    config.setting.efficiency_after_hide = true;
    config.setting.power_scope = config.setting.efficiency_scope = "self";
    add_window(100, 10);
    add_window(200, 20);
    hide({100, 200});
    processes.processes[10].created_at = 5000;  // the id went to a newer process
    processes.processes.erase(20);              // gone
    events.clear();
    take_all_hidden(context);
    EXPECT_THAT(events, ElementsAre("show 100", "show 200", "Unmute 10", "Unmute 20"));
}

// Media paused at the hide is resumed at the show only when asked; otherwise
// the worker is told to forget the paused sessions.
TEST_F(EngineTest, PausedMediaIsResumedOrForgottenAtTheShow) {
    const struct {
        const char* name;
        bool pause;
        bool resume;
        std::vector<std::string> media_jobs;
    } cases[] = {
        {"media resume on", true, true, {"ResumeMedia 2"}},
        {"media resume off", true, false, {"DropMediaPause"}},
        {"nothing paused", false, true, {}},
    };
    add_window(100, 10);
    add_window(200, 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.setting.send_before_hide = c.pause;
        config.setting.resume_media_after_show = c.resume;
        hide({100, 200});
        events.clear();
        show_all(context, TriggerSource::Hotkey);
        std::vector<std::string> media;
        for (const std::string& e : events)
            if (e.starts_with("ResumeMedia") || e.starts_with("DropMediaPause") || e.starts_with("PauseMedia"))
                media.push_back(e);
        EXPECT_EQ(media, c.media_jobs);
        EXPECT_TRUE(state.media_paused.empty());
    }
}

TEST_F(EngineTest, ReleasingProcessesLeavesTheOthersHeld) {
    config.setting.freeze_after_hide = true;
    config.setting.efficiency_after_hide = true;
    config.setting.power_scope = config.setting.efficiency_scope = "self";
    config.setting.send_before_hide = true;
    add_window(100, 10);
    add_window(101, 10);
    add_window(102, 10);
    add_window(200, 20);
    hide({100, 101, 102, 200});
    desktop.close(102);
    add_window(102, 77).visible = false;  // handle reused by another program
    events.clear();

    const std::uint32_t released_pids[] = {10};
    EXPECT_EQ(release_pids(context, released_pids), 3u);
    EXPECT_THAT(events, ElementsAre("Unfreeze 10", "show 100", "show 101", "Unmute 10", "EfficiencyOff 10"));
    EXPECT_FALSE(desktop[102].visible);
    EXPECT_FALSE(desktop[200].visible);
    ASSERT_EQ(state.hidden.size(), 1u);
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{20, 1020}}));
    EXPECT_EQ(state.muted.size(), 1u);
    EXPECT_EQ(state.efficiency.size(), 1u);
    EXPECT_EQ(state.media_paused.size(), 2u) << "paused media stays until the show";
    EXPECT_FALSE(state.hide_times.contains(100));

    const std::uint32_t none[] = {55};
    EXPECT_EQ(release_pids(context, none), 0u);
}

TEST_F(EngineTest, ToggleShowsWhatIsHeldAndHidesAgainWhenOnlySkipRecordsRemain) {
    config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true, .include_background = true}};
    config.setting.hide_current = false;
    config.setting.mute_after_hide = false;
    config.notifications.on_show = true;
    add_window(100, 10).visible = false;
    toggle_hidden(context, TriggerSource::Hotkey);
    ASSERT_EQ(state.hidden.size(), 1u);
    EXPECT_EQ(state.hidden[0].restore, RestoreMode::Skip);
    EXPECT_FALSE(any_hidden(state));

    // Only a skip record: the toggle hides again, and now takes the visible window.
    add_window(101, 10);
    toggle_hidden(context, TriggerSource::Hotkey);
    EXPECT_FALSE(desktop[101].visible);
    EXPECT_TRUE(any_hidden(state));

    toggle_hidden(context, TriggerSource::Hotkey);
    EXPECT_TRUE(desktop[101].visible);
    EXPECT_FALSE(desktop[100].visible);
    EXPECT_TRUE(state.hidden.empty());
    EXPECT_EQ(toast_titles().size(), 1u);

    // Nothing held: show_all still notifies when asked to.
    show_all(context, TriggerSource::Hotkey);
    EXPECT_EQ(toast_titles().size(), 1u);
}

}  // namespace
}  // namespace veilmark::testing
