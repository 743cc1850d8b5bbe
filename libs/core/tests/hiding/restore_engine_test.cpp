// The restore path over fakes: restore modes, stale handles, identities,
// releasing chosen processes, and what a toggle decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "log_capture.hpp"
#include "veilmark/core/hiding/adopted_origins.hpp"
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
        CommandsOnTheirWay on_their_way;
        WindowBatch batch(desktop, on_their_way);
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

// The end of the session during a restore's wait (a release, or a show):
// the owner clears the restore's flag and gives everything still held back
// from within the wait, while the restore's own unfreezes are in view as
// not yet done. The restore's wait then ends at once and the restore does
// nothing more: no job (the worker may be gone), no write of recovery.json,
// no change reported.
TEST_F(EngineTest, EverythingGivenBackDuringARestoresWaitEndsItAndTouchesNothingMore) {
    using std::chrono::milliseconds;
    config.setting.freeze_after_hide = true;
    config.setting.mute_after_hide = true;
    config.setting.power_scope = "self";
    config.setting.minimize_before_hide = false;
    config.notifications.on_show = true;
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "release" : "show");
        const std::uint32_t slow = release ? 10 : 30;
        const std::uint32_t other = release ? 20 : 40;
        const std::int64_t first = slow * 10;
        for (std::int64_t hwnd = first; hwnd < first + 40; ++hwnd) add_window(hwnd, slow);
        desktop.set_delay(slow, milliseconds(60));  // 2.4 s each way
        add_window(other * 10, other);
        std::vector<std::int64_t> all;
        for (std::int64_t hwnd = first; hwnd < first + 40; ++hwnd) all.push_back(hwnd);
        all.push_back(other * 10);
        hide(targets_for(all));
        ASSERT_EQ(state.frozen.size(), 2u);
        toast_titles();

        const milliseconds start = desktop.waited;
        bool giving_back = false;
        std::size_t events_after_give_back = 0;
        std::optional<Snapshot> file_after_give_back;
        const int changes_before = changes;
        desktop.during_pause = [&] {
            if (giving_back || desktop.waited < start + milliseconds(300)) return;
            giving_back = true;
            EXPECT_TRUE(state.restore_waiting);
            std::vector<ProcRecord> thawing = {{slow, 1000 + slow}};
            if (!release) thawing.push_back({other, 1000 + other});
            EXPECT_EQ(state.thawing, thawing)
                << "the restore's own unfreeze is not in view";
            state.restore_waiting = false;
            const ShowOutcome given = take_all_hidden(context);
            EXPECT_FALSE(given.given_back);
            EXPECT_FALSE(any_hidden(state));
            // As the agent does: the file keeps the unfreezes not yet done.
            const std::vector<ProcRecord> pending = {{slow, 1000 + slow}};
            writer.write_recovery(RecoveryLists{{}, pending, {}, {}, false}, toasts.first);
            file_after_give_back = recovery_file();
            EXPECT_TRUE(file_after_give_back);
            events_after_give_back = events.size();
        };
        const std::uint32_t released[] = {slow};
        if (release) {
            EXPECT_EQ(release_pids(context, released), 0u) << "nothing is left for the caller";
        } else {
            EXPECT_TRUE(show_all(context, TriggerSource::Hotkey).given_back);
        }
        desktop.during_pause = nullptr;

        ASSERT_TRUE(giving_back);
        EXPECT_LT(desktop.waited, start + milliseconds(300) + kWindowBatchStall + milliseconds(20))
            << "the restore went on waiting after the give-back";
        EXPECT_EQ(events.size(), events_after_give_back) << "the restore went on: " << events.back();
        EXPECT_EQ(std::ranges::count(events, "Unfreeze " + std::to_string(other)), 1);
        EXPECT_EQ(std::ranges::count(events, "Unmute " + std::to_string(slow)), 1);
        EXPECT_EQ(recovery_file(), file_after_give_back) << "the restore wrote recovery.json again";
        EXPECT_EQ(changes, changes_before);
        EXPECT_TRUE(toast_titles().empty());
        EXPECT_FALSE(state.restore_waiting);
        EXPECT_TRUE(state.thawing.empty());

        desktop.pause(std::chrono::seconds(60));  // the program catches up
        for (const std::int64_t hwnd : all) EXPECT_TRUE(desktop[hwnd].visible) << hwnd;
        events.clear();
    }
}

// A restore's windows whose program was still frozen when its wait ended:
// they are waited for again once it runs (the end of the session), within
// the bound, and a window that is gone counts as done.
TEST_F(EngineTest, WindowsLateFromARestoreAreWaitedForOnceTheirProgramRuns) {
    using std::chrono::milliseconds;
    config.setting.minimize_before_hide = false;
    add_window(100, 10);
    add_window(101, 10);
    add_window(200, 20);
    hide({100, 101, 200});
    desktop.freeze(10);
    const ShowOutcome outcome = show_all(context, TriggerSource::BeforeExit);
    EXPECT_EQ(outcome.late, (std::vector<std::int64_t>{100, 101}));

    desktop.close(101);
    int pauses = 0;
    desktop.during_pause = [&] {
        if (++pauses == 50) desktop.thaw(10);
    };
    desktop.waited = {};
    EXPECT_TRUE(wait_until_shown(desktop, outcome.late, milliseconds(5000)));
    EXPECT_TRUE(desktop[100].visible);
    EXPECT_GE(desktop.waited, milliseconds(50));

    hide({100, 200});
    desktop.freeze(20);
    const ShowOutcome stuck = show_all(context, TriggerSource::BeforeExit);
    EXPECT_EQ(stuck.late, (std::vector<std::int64_t>{200}));
    desktop.during_pause = nullptr;
    desktop.waited = {};
    EXPECT_FALSE(wait_until_shown(desktop, stuck.late, milliseconds(2000)));
    EXPECT_GE(desktop.waited, milliseconds(2000));
    EXPECT_LT(desktop.waited, milliseconds(2010));
}

// The state as a start after a crash takes it over: the lists of
// recovery.json, and what brought each effect in worked out anew.
HiddenState taken_over(const Snapshot& file, const Setting& setting, ProcessQueries& processes) {
    HiddenState state;
    state.hidden = file.hidden;
    state.frozen = file.frozen;
    state.muted = file.muted;
    state.efficiency = file.efficiency;
    state.enhanced = file.enhanced;
    rebuild_scope_origins(state, setting, processes);
    return state;
}

// A release gives back what the released process's scope froze or
// throttled (a windowless child, a helper of the same program), but never a
// process that still backs a hidden window or that the scope of another
// still hidden window brought in as well; the same after a restart that
// took the records over from recovery.json.
TEST_F(EngineTest, ReleasingAProcessGivesBackWhatItsScopeBroughtIn) {
    const struct {
        const char* scope;
        std::vector<std::string> first_release;
        std::vector<std::uint32_t> held_after_first;
        std::vector<std::string> second_release;
    } cases[] = {
        // 11 is 10's child; 30 runs the same program as 10 and 11.
        {"tree", {"Unfreeze 10", "Unfreeze 11", "EfficiencyOff 10", "EfficiencyOff 11"}, {20, 21, 30},
         {"Unfreeze 30", "EfficiencyOff 30"}},
        // Each of 10, 11 and 30 is in the scope of both 10 and 30.
        {"image", {"Unfreeze 10", "EfficiencyOff 10"}, {11, 20, 21, 30},
         {"Unfreeze 11", "Unfreeze 30", "EfficiencyOff 11", "EfficiencyOff 30"}},
    };
    for (const auto& c : cases) {
        for (const bool restarted : {false, true}) {
            SCOPED_TRACE(std::string(c.scope) + (restarted ? ", after a restart" : ""));
            state = HiddenState{};
            processes.processes.clear();
            config.setting.freeze_after_hide = true;
            config.setting.efficiency_after_hide = true;
            config.setting.power_scope = config.setting.efficiency_scope = c.scope;
            processes.processes[10] = FakeProcess{1010, "C:\\apps\\browser.exe", 0};
            processes.processes[11] = FakeProcess{1011, "C:\\apps\\browser.exe", 10};  // no window
            processes.processes[20] = FakeProcess{1020, "C:\\apps\\p20.exe", 0};
            processes.processes[21] = FakeProcess{1021, "C:\\apps\\p20.exe", 20};  // no window
            processes.processes[30] = FakeProcess{1030, "C:\\apps\\browser.exe", 0};
            add_window(100, 10);
            add_window(200, 20);
            add_window(300, 30);
            hide({100, 200, 300});
            ASSERT_EQ(state.frozen.size(), 5u);
            if (restarted) {
                const std::optional<Snapshot> file = recovery_file();
                ASSERT_TRUE(file);
                state = taken_over(*file, config.setting, processes);
            }

            auto undo_jobs = [&] {
                std::vector<std::string> undo;
                for (const std::string& e : events)
                    if (e.starts_with("Unfreeze") || e.starts_with("EfficiencyOff")) undo.push_back(e);
                events.clear();
                return undo;
            };
            auto pids_of = [](const std::vector<ProcRecord>& records) {
                std::vector<std::uint32_t> pids;
                for (const ProcRecord& record : records) pids.push_back(record.pid);
                return pids;
            };
            events.clear();
            const std::uint32_t first[] = {10};
            EXPECT_EQ(release_pids(context, first), 1u);
            EXPECT_EQ(undo_jobs(), c.first_release);
            EXPECT_EQ(pids_of(state.frozen), c.held_after_first);
            EXPECT_EQ(pids_of(state.efficiency), c.held_after_first);

            const std::uint32_t second[] = {30};
            EXPECT_EQ(release_pids(context, second), 1u);
            EXPECT_EQ(undo_jobs(), c.second_release);
            EXPECT_EQ(pids_of(state.frozen), (std::vector<std::uint32_t>{20, 21}));
            EXPECT_FALSE(desktop[200].visible) << "another program's window came back";
            for (const std::int64_t hwnd : {100, 200, 300}) desktop.close(hwnd);
        }
    }
}

// Taken over with a scope that no longer reaches a frozen child (the
// configuration changed while core was not running): nothing says what
// brought the child in, so a release of the window's process gives back that
// process alone, and the child waits for a show.
TEST_F(EngineTest, ATakenOverRecordNoScopeReachesWaitsForAShow) {
    config.setting.freeze_after_hide = true;
    config.setting.mute_after_hide = false;
    config.setting.power_scope = "tree";
    processes.processes[10] = FakeProcess{1010, "C:\\apps\\p10.exe", 0};
    processes.processes[11] = FakeProcess{1011, "C:\\apps\\helper.exe", 10};  // no window
    add_window(100, 10);
    add_window(200, 20);
    hide({100, 200});
    const std::optional<Snapshot> file = recovery_file();
    ASSERT_TRUE(file);
    config.setting.power_scope = "self";
    state = taken_over(*file, config.setting, processes);

    events.clear();
    const std::uint32_t released[] = {10};
    EXPECT_EQ(release_pids(context, released), 1u);
    EXPECT_THAT(events, ElementsAre("Unfreeze 10", "show 100"));
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{11, 1011}, {20, 1020}}));

    events.clear();
    show_all(context, TriggerSource::Hotkey);
    EXPECT_THAT(events, ElementsAre("Unfreeze 11", "Unfreeze 20", "show 200"));
    EXPECT_FALSE(any_hidden(state));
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
