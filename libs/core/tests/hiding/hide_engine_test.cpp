// The hide path over fakes: what is recorded, in which order the windows
// change and the jobs are queued, and which processes the effects reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "log_capture.hpp"
#include "veilmark/core/hiding/held_effects.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"

namespace veilmark::testing {
namespace {

using ::testing::ElementsAre;

std::vector<std::int64_t> handles(std::int64_t first, std::int64_t end) {
    std::vector<std::int64_t> list;
    for (std::int64_t h = first; h < end; ++h) list.push_back(h);
    return list;
}

Setting all_effects() {
    Setting s;
    s.mute_after_hide = true;
    s.send_before_hide = true;
    s.resume_media_after_show = true;
    s.minimize_before_hide = true;
    s.freeze_after_hide = true;
    s.trim_memory_after_freeze = true;
    s.efficiency_after_hide = true;
    s.power_scope = "self";
    s.efficiency_scope = "self";
    return s;
}

TEST_F(EngineTest, HideAndShowKeepTheirFixedOrderWithRecoveryWrittenFirst) {
    config.setting = all_effects();
    add_window(100, 10);
    add_window(200, 20).maximized = true;

    std::optional<Snapshot> file_at_first_change;
    Events events_at_first_change;
    desktop.before_show = [&](std::int64_t) {
        if (file_at_first_change) return;
        file_at_first_change = recovery_file();
        events_at_first_change = events;
        if (!file_at_first_change) file_at_first_change = Snapshot{};
    };
    std::optional<Snapshot> file_at_first_effect;
    sink.before_send = [&](const EffectJob& job) {
        if (!file_at_first_effect && RecordingSink::job_name(job).starts_with("Mute"))
            file_at_first_effect = recovery_file().value_or(Snapshot{});
    };
    const HideOutcome outcome = hide({100, 200});

    // recovery.json already named every window when the first window
    // changed, and every process when its first effect was sent; not
    // before: an effect held back meanwhile would be undone after a crash
    // without ever having been done.
    ASSERT_TRUE(file_at_first_change);
    ASSERT_EQ(file_at_first_change->hidden.size(), 2u);
    EXPECT_EQ(file_at_first_change->hidden[1].restore, RestoreMode::Maximized);
    EXPECT_TRUE(file_at_first_change->frozen.empty());
    EXPECT_TRUE(file_at_first_change->muted.empty());
    EXPECT_TRUE(file_at_first_change->efficiency.empty());
    EXPECT_THAT(events_at_first_change, ElementsAre("PauseMedia 2"));
    ASSERT_TRUE(file_at_first_effect);
    EXPECT_EQ(file_at_first_effect->hidden.size(), 2u);
    EXPECT_EQ(file_at_first_effect->frozen, (std::vector<ProcRecord>{{10, 1010}, {20, 1020}}));
    EXPECT_EQ(file_at_first_effect->muted.size(), 2u);
    EXPECT_EQ(file_at_first_effect->efficiency.size(), 2u);

    EXPECT_THAT(events, ElementsAre("PauseMedia 2", "minnoactive 100", "hide 100", "minnoactive 200", "hide 200",
                                    "Mute 10", "Mute 20", "EfficiencyOn 10", "EfficiencyOn 20", "Settle", "Freeze 10",
                                    "Trim 10", "Freeze 20", "Trim 20"));
    EXPECT_FALSE(desktop[100].visible);
    EXPECT_FALSE(desktop[200].visible);
    EXPECT_EQ(outcome.hidden[0].restore, RestoreMode::Normal);
    EXPECT_EQ(state.muted[1], (MuteRecord{20, 1020, "C:\\apps\\p20.exe"}));
    EXPECT_EQ(state.media_paused, (std::vector<MediaTarget>{{"C:\\apps\\p10.exe", 10}, {"C:\\apps\\p20.exe", 20}}));
    EXPECT_TRUE(state.resume_media);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(any_hidden(state));

    events.clear();
    const ShowOutcome shown = show_all(context, TriggerSource::Hotkey);
    EXPECT_EQ(shown, (ShowOutcome{2, 0, 0, 0}));
    EXPECT_THAT(events, ElementsAre("Unfreeze 10", "Unfreeze 20", "show 100", "restore 100", "show 200",
                                    "maximize 200", "Unmute 10", "Unmute 20", "EfficiencyOff 10", "EfficiencyOff 20",
                                    "ResumeMedia 2"));
    EXPECT_TRUE(desktop[200].maximized && desktop[200].visible);
    EXPECT_FALSE(any_hidden(state));
    EXPECT_FALSE(path_exists(writer.path())) << "nothing left to recover";
    EXPECT_EQ(changes, 2);
}

// Freezing and muting reach only processes that lose every visible window;
// the scope widens the freeze, but never to the agent itself.
TEST_F(EngineTest, EffectsReachOnlyProcessesThatLoseEveryVisibleWindow) {
    struct Case {
        const char* name;
        const char* scope;
        std::vector<std::string> expected;
        // b also owns a top-level window that was never visible (a tray
        // helper, a message window): it does not count as still shown.
        bool b_has_invisible_window = false;
    };
    const Case cases[] = {
        {"self", "self", {"Mute 20", "EfficiencyOn 20", "Settle", "Freeze 20"}},
        {"tree", "tree", {"Mute 20", "EfficiencyOn 20", "EfficiencyOn 30", "Settle", "Freeze 20", "Freeze 30"}},
        {"self, with an invisible window of b", "self", {"Mute 20", "EfficiencyOn 20", "Settle", "Freeze 20"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events local;
        FakeDesktop local_desktop(local);
        FakeProcesses local_processes;
        RecordingSink local_sink(local);
        HiddenState local_state;
        Config local_config;
        local_config.setting = all_effects();
        local_config.setting.send_before_hide = false;
        local_config.setting.minimize_before_hide = false;
        local_config.setting.trim_memory_after_freeze = false;
        local_config.setting.power_scope = c.scope;
        local_config.setting.efficiency_scope = c.scope;
        local_processes.processes = {{10, {1010, "C:\\a.exe", 0}},
                                     {20, {1020, "C:\\b.exe", 0}},
                                     {30, {1030, "C:\\child.exe", 20}},
                                     {1, {1001, "C:\\Veilmark.exe", 20}}};
        local_desktop.add({.hwnd = 100, .pid = 10, .title = "a"});
        local_desktop.add({.hwnd = 101, .pid = 10, .title = "a, still shown"});
        local_desktop.add({.hwnd = 200, .pid = 20, .title = "b"});
        if (c.b_has_invisible_window) local_desktop.add({.hwnd = 201, .pid = 20, .title = "b's helper", .visible = false});
        HidingContext local_context{local_config, local_state, local_sink, toasts.first, writer,
                                    local_desktop, local_processes, {}};
        const std::vector<WindowInfo> windows = local_desktop.enumerate();
        const std::vector<Target> targets = {target_from_window(windows[0]), target_from_window(windows[2])};
        local.clear();
        prepare_hide(local_context, targets, windows);
        std::erase_if(local, [](const std::string& e) { return e.starts_with("hide "); });
        EXPECT_EQ(local, c.expected);
        EXPECT_TRUE(local_desktop[101].visible);
        // recovery.json names what brought each frozen process in, as
        // written before anything changed.
        auto file = recovery_file();
        ASSERT_TRUE(file);
        std::vector<OriginRecord> origins = {{20, {20}}};
        if (std::string_view(c.scope) == "tree") origins.push_back({30, {20}});
        EXPECT_EQ(file->frozen_origins, origins);
        EXPECT_EQ(file->efficiency_origins, origins);
    }
}

TEST_F(EngineTest, RestoreModeFollowsTheWindowStateAndTheWhitelist) {
    config.whitelist = std::vector<WhitelistRule>{
        WhitelistRule{.process = "kept.exe", .by_name = true, .ignore_hide = true}};
    processes.processes[40] = FakeProcess{1040, "C:\\apps\\kept.exe", 0};
    for (const bool minimize : {true, false}) {
        SCOPED_TRACE(minimize);
        config.setting.minimize_before_hide = minimize;
        const std::int64_t b = minimize ? 100 : 200;  // fresh windows of a fresh process each round
        const std::uint32_t pid = minimize ? 10 : 20;
        add_window(b, pid);
        add_window(b + 1, pid).maximized = true;
        add_window(b + 2, pid).minimized = true;
        add_window(b + 3, pid).visible = false;
        add_window(b + 4, 40);
        std::vector<Target> targets = targets_for({b, b + 1, b + 2, b + 3, b + 4});
        targets[4].restore = RestoreMode::Skip;  // as selection marks a whitelisted window
        const HideOutcome outcome = hide(targets);
        std::vector<RestoreMode> modes;
        for (const Target& record : outcome.hidden) modes.push_back(record.restore);
        const std::string n = std::to_string(b);
        const std::string m = "Mute " + std::to_string(pid);
        if (minimize) {
            EXPECT_THAT(modes, ElementsAre(RestoreMode::Normal, RestoreMode::Maximized, RestoreMode::Minimized,
                                           RestoreMode::Skip, RestoreMode::Skip));
            EXPECT_THAT(events, ElementsAre("minnoactive 100", "hide 100", "minnoactive 101", "hide 101",
                                            "minnoactive 102", "hide 102", m));
        } else {
            EXPECT_THAT(modes, ElementsAre(RestoreMode::Show, RestoreMode::Show, RestoreMode::Show,
                                           RestoreMode::Skip, RestoreMode::Skip));
            EXPECT_THAT(events, ElementsAre("hide 200", "hide 201", "hide 202", m));
        }
        EXPECT_TRUE(desktop[b + 4].visible) << "a whitelisted window stays as it is";

        events.clear();
        const ShowOutcome shown = show_all(context, TriggerSource::TrayClick);
        EXPECT_EQ(shown, (ShowOutcome{3, 0, 0, 2}));
        EXPECT_FALSE(desktop[b + 3].visible) << "a window invisible before the hide stays invisible";
        EXPECT_TRUE(desktop[b + 1].maximized && desktop[b + 1].visible);
        EXPECT_TRUE(desktop[b + 2].minimized && desktop[b + 2].visible);
        EXPECT_TRUE(desktop[b].visible && !desktop[b].minimized);
    }
}

TEST_F(EngineTest, OwnedWindowsAreHiddenAndRestoredWithTheirOwner) {
    add_window(100, 10);
    desktop.add({.hwnd = 101, .pid = 10, .title = "dialog", .owner = 100});
    desktop.add({.hwnd = 102, .pid = 10, .title = "dialog of dialog", .owner = 101});
    desktop.add({.hwnd = 103, .pid = 10, .title = "owned elsewhere", .owner = 999});
    const HideOutcome outcome = hide({100});
    ASSERT_EQ(outcome.hidden.size(), 3u);
    EXPECT_EQ(outcome.hidden[2].hwnd, 102);
    EXPECT_EQ(target_process_name(outcome.hidden[2]), "p10.exe");
    EXPECT_FALSE(desktop[101].visible || desktop[102].visible);
    EXPECT_TRUE(desktop[103].visible);
    show_all(context, TriggerSource::Hotkey);
    EXPECT_TRUE(desktop[101].visible && desktop[102].visible);
}

// A program that does not act on the hide (frozen, hung) holds the agent up
// for the bound at most; its record stays, also through a later hide, and
// the effects still come after the window command.
TEST_F(EngineTest, AWindowOfAFrozenProgramHoldsTheHideUpOnlyForTheBound) {
    auto& log = LogCapture::instance();
    config.setting.freeze_after_hide = true;
    config.setting.power_scope = "self";
    add_window(100, 10);
    add_window(200, 20);
    desktop.freeze(10);
    hide({100});
    EXPECT_GE(desktop.waited, kWindowBatchStall);
    EXPECT_LT(desktop.waited, kWindowBatchStall + std::chrono::milliseconds(20)) << "no progress: the stall time ends it";
    // Its window still shows: the program is neither muted nor frozen yet.
    EXPECT_THAT(events, ElementsAre("hide 100"));
    EXPECT_TRUE(desktop[100].visible);
    EXPECT_EQ(log.count("1 个窗口未能及时完成隐藏（所属程序可能已冻结或无响应），保留其记录: p10.exe(hwnd=100, pid=10)"), 1u);

    hide({200});
    EXPECT_TRUE(is_hidden(state, 100)) << "a hide still in flight survives the next prune";
    EXPECT_TRUE(is_hidden(state, 200));
    EXPECT_THAT(events, ElementsAre("hide 200", "Mute 20", "Settle", "Freeze 20"));

    // Once the program has caught up, what was held back follows.
    desktop.thaw(10);
    EXPECT_FALSE(desktop[100].visible);
    events.clear();
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_THAT(events, ElementsAre("Mute 10", "Settle", "Freeze 10"));

    // Frozen again at restore: the show is posted and waited for within the bound.
    desktop.freeze(10);
    desktop.waited = {};
    events.clear();
    show_all(context, TriggerSource::Hotkey);
    EXPECT_LT(desktop.waited, kWindowBatchStall + std::chrono::milliseconds(20));
    EXPECT_EQ(events.front(), "Unfreeze 10");
    desktop.thaw(10);
    EXPECT_TRUE(desktop[100].visible);
}

// A busy program that keeps acting on a large batch is waited for past the
// stall time, so its freeze still comes after its hides.
TEST_F(EngineTest, AProgramStillWorkingThroughTheBatchIsWaitedFor) {
    config.setting.freeze_after_hide = true;
    config.setting.power_scope = "self";
    config.setting.mute_after_hide = false;
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) add_window(hwnd, 10);
    desktop.set_delay(10, std::chrono::milliseconds(60));  // 40 windows: 2.4 s in all
    hide(targets_for(handles(100, 140)));
    EXPECT_GE(desktop.waited, std::chrono::milliseconds(2400));
    EXPECT_LT(desktop.waited, kWindowBatchLimit);
    EXPECT_TRUE(state.on_their_way.empty());
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) EXPECT_FALSE(desktop[hwnd].visible);

    // Slower than the limit: the engine goes on and keeps the records.
    desktop.waited = {};
    events.clear();
    for (std::int64_t hwnd = 200; hwnd < 240; ++hwnd) add_window(hwnd, 20);
    desktop.set_delay(20, std::chrono::milliseconds(200));  // 8 s in all
    hide(targets_for(handles(200, 240)));
    EXPECT_GE(desktop.waited, kWindowBatchLimit);
    EXPECT_LT(desktop.waited, kWindowBatchLimit + std::chrono::milliseconds(20));
    EXPECT_EQ(state.on_their_way.size(), 15u);
    EXPECT_EQ(state.hidden.size(), 80u);

    // A frozen program first in the batch does not cut short the wait for a
    // busy one behind it.
    desktop.waited = {};
    add_window(300, 30);
    desktop.freeze(30);
    for (std::int64_t hwnd = 400; hwnd < 410; ++hwnd) add_window(hwnd, 40);
    desktop.set_delay(40, std::chrono::milliseconds(100));  // 1 s in all
    std::vector<std::int64_t> batch = {300};
    for (std::int64_t hwnd = 400; hwnd < 410; ++hwnd) batch.push_back(hwnd);
    hide(targets_for(batch));
    EXPECT_GE(desktop.waited, std::chrono::milliseconds(1000 + 500));
    EXPECT_NE(state.on_their_way.find(300), nullptr);
    EXPECT_EQ(state.on_their_way.size(), 16u);
    for (std::int64_t hwnd = 400; hwnd < 410; ++hwnd) EXPECT_FALSE(desktop[hwnd].visible);
}

// A command over more windows than a busy program works through before its
// client stops waiting: the client's answer goes out from within the work,
// shortly before its due time, and the work goes on as without it (the wait
// for the windows keeps its own bound, the effects come after it). It never
// goes before the first window call, also when the request waited past its
// time before the work began: then it goes right after that call.
TEST_F(EngineTest, AnEarlyAnswerGoesInTimeOnlyOnceTheWindowCallsHaveBegun) {
    using std::chrono::milliseconds;
    config.setting.freeze_after_hide = true;
    config.setting.power_scope = "self";
    config.setting.mute_after_hide = false;
    config.setting.hide_current = false;
    config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) add_window(hwnd, 10);
    desktop.set_delay(10, milliseconds(200));  // 8 s in all
    auto window_calls = [&] {
        return std::ranges::count_if(events, [](const std::string& event) {
            return event.starts_with("hide ") || event.starts_with("show ") || event.starts_with("minnoactive ") ||
                   event.starts_with("restore ") || event.starts_with("maximize ");
        });
    };
    enum class Step { TriggerHide, Show, Hide, Release };
    const struct {
        const char* name;
        Step step;
        bool hides;
    } steps[] = {
        {"hide by the rules", Step::TriggerHide, true},
        {"show all", Step::Show, false},
        {"hide the given windows", Step::Hide, true},
        {"release the process", Step::Release, false},
    };
    const struct {
        const char* name;
        milliseconds due;
    } dues[] = {
        {"due during the wait", kEarlyAnswerLead + milliseconds(2000)},
        {"due as the work begins", milliseconds(0)},
        {"due long past: the request waited in the queue", milliseconds(-6000)},
    };
    for (const auto& due : dues) {
        SCOPED_TRACE(due.name);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            events.clear();
            std::optional<milliseconds> answered;
            std::ptrdiff_t calls_before_answer = 0;
            const auto start = desktop.now();
            context.early_answer = HidingContext::EarlyAnswer{start + due.due, [&] {
                                                                  EXPECT_FALSE(answered) << "answered twice";
                                                                  calls_before_answer = window_calls();
                                                                  answered = std::chrono::duration_cast<milliseconds>(
                                                                      desktop.now() - start);
                                                              }};
            const std::uint32_t released[] = {10};
            switch (step.step) {
                case Step::TriggerHide: trigger_hide(context, TriggerSource::SettingsProgram); break;
                case Step::Show: show_all(context, TriggerSource::SettingsProgram); break;
                case Step::Hide: hide(targets_for(handles(100, 140))); break;
                case Step::Release: EXPECT_EQ(release_pids(context, released), 40u); break;
            }
            const auto took = desktop.now() - start;
            ASSERT_TRUE(answered) << "never answered";
            EXPECT_GE(calls_before_answer, 1) << "answered before any window call";
            if (due.due > kEarlyAnswerLead) {
                EXPECT_GE(*answered, due.due - kEarlyAnswerLead);
                EXPECT_LT(*answered, due.due);
            } else {
                EXPECT_EQ(calls_before_answer, 1) << "not answered as soon as the work had begun";
            }
            EXPECT_FALSE(context.early_answer) << "an answer once sent is not kept";
            EXPECT_GE(took, kWindowBatchLimit) << "the wait ended with the answer";
            if (step.hides) {
                EXPECT_EQ(state.held.frozen.size(), 1u) << "the effects do not wait for the windows on their way";
            }
            desktop.pause(std::chrono::seconds(60));  // the program catches up
            if (step.hides) {
                EXPECT_TRUE(settle_held_effects(context));
                EXPECT_EQ(events.back(), "Freeze 10") << "the effects still come after the windows";
            }
            for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) EXPECT_EQ(desktop[hwnd].visible, !step.hides);
        }
    }

    // Nothing to show: no window call, so no early answer either; the
    // command's own reply follows it.
    events.clear();
    bool answered = false;
    context.early_answer = HidingContext::EarlyAnswer{desktop.now() - milliseconds(6000), [&] { answered = true; }};
    show_all(context, TriggerSource::SettingsProgram);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(context.early_answer);
}

// On a machine so busy that each question to the window system is slow, one
// look through the windows that came round meanwhile may take longer than
// the time the answer has left: the answer still goes in time, from within
// that look.
TEST_F(EngineTest, AnEarlyAnswerIsSentInTimeWhileALongRunOfWindowsIsChecked) {
    using std::chrono::milliseconds;
    config.setting.mute_after_hide = false;
    for (std::int64_t hwnd = 1000; hwnd < 2000; ++hwnd) add_window(hwnd, 10);
    const std::vector<Target> targets = targets_for(handles(1000, 2000));
    // The program acts on each command at once; from the first command on,
    // each question takes 2 ms, so looking at the 1,000 windows takes 4 s.
    desktop.before_show = [&](std::int64_t) { desktop.query_cost = milliseconds(2); };
    const auto start = desktop.now();
    const milliseconds due = kEarlyAnswerLead + milliseconds(2000);
    std::optional<milliseconds> answered;
    context.early_answer = HidingContext::EarlyAnswer{start + due, [&] {
                                                          answered = std::chrono::duration_cast<milliseconds>(
                                                              desktop.now() - start);
                                                      }};
    hide(targets);
    ASSERT_TRUE(answered) << "not answered within the work";
    EXPECT_GE(*answered, due - kEarlyAnswerLead);
    EXPECT_LT(*answered, due);
    EXPECT_GE(desktop.now() - start, milliseconds(4000)) << "the look went on after the answer";
    EXPECT_TRUE(state.on_their_way.empty());
    EXPECT_EQ(state.hidden.size(), 1000u);
}

// Everything given back while a hide waits for a busy program's windows
// (the end of the session): the records are already held then, so all 40
// windows come back; the hide's wait ends at once, no process effect starts
// and nothing stays recorded.
TEST_F(EngineTest, EverythingGivenBackDuringTheWaitEndsItAndStartsNoEffect) {
    using std::chrono::milliseconds;
    auto& log = LogCapture::instance();
    config.setting = all_effects();
    config.setting.send_before_hide = false;
    config.setting.minimize_before_hide = false;
    config.setting.trim_memory_after_freeze = false;
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) add_window(hwnd, 10);
    desktop.set_delay(10, milliseconds(60));  // 2.4 s in all
    bool giving_back = false;
    ShowOutcome given_back;
    desktop.during_pause = [&] {
        if (giving_back || desktop.waited < milliseconds(300)) return;
        giving_back = true;
        EXPECT_TRUE(state.hide_waiting);
        EXPECT_EQ(state.hidden.size(), 40u) << "the windows on their way are not held";
        state.hide_waiting = false;
        given_back = take_all_hidden(context);
    };
    const HideOutcome outcome = hide(targets_for(handles(100, 140)));
    desktop.during_pause = nullptr;

    ASSERT_TRUE(giving_back);
    EXPECT_EQ(given_back.shown, 40u);
    EXPECT_LT(desktop.waited, milliseconds(300) + kWindowBatchStall + milliseconds(20))
        << "the hide went on waiting after the give-back";
    for (const std::string& event : events)
        EXPECT_TRUE(event.starts_with("hide ") || event.starts_with("show ")) << "an effect was started: " << event;
    EXPECT_TRUE(outcome.hidden.empty());
    EXPECT_TRUE(outcome.frozen.empty());
    EXPECT_FALSE(any_hidden(state));
    // The program has not caught up: every window counts as what it will be.
    EXPECT_EQ(state.on_their_way.size(), 40u);
    EXPECT_TRUE(std::ranges::all_of(state.on_their_way.entries(), &WindowOnItsWay::shows));
    EXPECT_FALSE(state.hide_waiting);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(log.count("隐藏途中已将全部窗口交还（系统即将注销或关机），本次 40 个窗口不再隐藏，也不冻结、静音或降低能效"),
              1u);

    // The program catches up, the agent's follow-up looking meanwhile.
    for (int second = 0; second < 65; ++second) {
        desktop.pause(std::chrono::seconds(1));
        state.on_their_way.look_at_all(desktop);
    }
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) EXPECT_TRUE(desktop[hwnd].visible) << hwnd;

    // The next hide waits and acts as ever.
    events.clear();
    hide(targets_for(handles(100, 140)));
    EXPECT_FALSE(state.hide_waiting);
    EXPECT_EQ(events.back(), "Freeze 10");
    EXPECT_EQ(state.hidden.size(), 40u);
}

// A program slower than the wait for its windows is not frozen, throttled
// or muted while any window of it that a hide sent away still shows: the
// effects are held and applied, in their order and after recovery.json names
// them, once its last such window has gone; a show or a release before that
// drops them with nothing to undo, and so does the end of its last hidden
// record. A program that keeps up is treated as ever in the same hide.
TEST_F(EngineTest, EffectsOfAProgramWithWindowsStillOnTheirWayWaitForThem) {
    using std::chrono::milliseconds;
    config.setting = all_effects();
    config.setting.send_before_hide = false;
    config.setting.minimize_before_hide = false;
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) add_window(hwnd, 10);
    desktop.set_delay(10, milliseconds(200));  // 8 s in all: 15 windows are late
    add_window(200, 20);
    std::vector<std::int64_t> batch = handles(100, 140);
    batch.push_back(200);

    const HideOutcome outcome = hide(targets_for(batch));
    EXPECT_EQ(state.on_their_way.size(), 15u);
    for (const std::string& event : events) {
        if (!event.starts_with("hide ")) {
            EXPECT_TRUE(event.ends_with(" 20") || event == "Settle") << event;
        }
    }
    EXPECT_EQ(std::ranges::count(events, std::string("Freeze 20")), 1);
    EXPECT_EQ(outcome.frozen, (std::vector<ProcRecord>{{20, 1020}})) << "the outcome lists what is applied now";
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{20, 1020}}));
    EXPECT_EQ(state.held.frozen, (std::vector<ProcRecord>{{10, 1010}}));
    EXPECT_EQ(state.held.muted.size(), 1u);
    EXPECT_EQ(state.held.efficiency.size(), 1u);
    // While held, recovery.json does not name them: a crash undoes only
    // what was done.
    const std::optional<Snapshot> file_while_held = recovery_file();
    ASSERT_TRUE(file_while_held);
    EXPECT_EQ(file_while_held->frozen, (std::vector<ProcRecord>{{20, 1020}}));
    EXPECT_EQ(file_while_held->muted.size(), 1u);
    EXPECT_EQ(file_while_held->efficiency.size(), 1u);

    // Still on their way: nothing yet, however often it is looked at.
    events.clear();
    desktop.pause(milliseconds(1000));
    EXPECT_FALSE(settle_held_effects(context));
    EXPECT_TRUE(events.empty());
    // Hiding the same windows again does not take the held process twice.
    EXPECT_TRUE(hide(targets_for(batch)).frozen.empty());
    EXPECT_EQ(state.held.frozen.size(), 1u);
    EXPECT_EQ(state.held.muted.size(), 1u);

    // Gone: applied, with the file naming the process before its freeze.
    desktop.pause(milliseconds(3000));
    std::optional<Snapshot> file_at_freeze;
    sink.before_send = [&](const EffectJob& job) {
        if (RecordingSink::job_name(job) == "Freeze 10") file_at_freeze = recovery_file();
    };
    events.clear();
    EXPECT_TRUE(settle_held_effects(context));
    sink.before_send = nullptr;
    EXPECT_THAT(events, ElementsAre("Mute 10", "EfficiencyOn 10", "Settle", "Freeze 10", "Trim 10"));
    EXPECT_TRUE(state.held.empty());
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}, {20, 1020}}));
    ASSERT_TRUE(file_at_freeze);
    EXPECT_EQ(file_at_freeze->frozen, state.frozen);
    EXPECT_FALSE(settle_held_effects(context)) << "nothing left";

    // Shown before its windows have gone: never applied, nothing undone.
    show_all(context, TriggerSource::Hotkey);
    desktop.pause(milliseconds(20000));
    hide(targets_for(batch));
    ASSERT_EQ(state.held.frozen.size(), 1u);
    events.clear();
    show_all(context, TriggerSource::Hotkey);
    EXPECT_TRUE(state.held.empty());
    for (const std::string& event : events) EXPECT_FALSE(event.ends_with(" 10") && !event.starts_with("show ") &&
                                                         !event.starts_with("restore ")) << event;
    desktop.pause(milliseconds(20000));

    // Released before: the same; the other program stays as it is.
    hide(targets_for(batch));
    ASSERT_EQ(state.held.frozen.size(), 1u);
    events.clear();
    const std::uint32_t released[] = {10};
    release_pids(context, released);
    EXPECT_TRUE(state.held.empty());
    EXPECT_TRUE(std::ranges::none_of(events, [](const std::string& e) { return e.starts_with("Unfreeze 10"); }));
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{20, 1020}}));
    desktop.pause(milliseconds(20000));
    show_all(context, TriggerSource::Hotkey);

    // Its records gone (the windows closed) before the hides arrived: dropped.
    hide(targets_for(batch));
    ASSERT_EQ(state.held.frozen.size(), 1u);
    for (std::int64_t hwnd = 100; hwnd < 140; ++hwnd) remove_hidden_record(state, hwnd);
    events.clear();
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(state.held.empty());
}

TEST_F(EngineTest, APruneForgetsRecordsWhoseWindowCameBackOrWentAway) {
    add_window(100, 10);
    add_window(101, 10);
    add_window(102, 10);
    add_window(103, 11);
    hide({100, 101, 102});
    desktop[100].visible = true;                          // shown by someone else
    desktop.close(101);                                   // closed while hidden
    desktop[102].visible = true;                          // reappeared, accepted minimized
    desktop[102].minimized = true;
    state.reappeared.insert(102);
    desktop[100].minimized = true;                        // as its program left it
    events.clear();
    hide({103});
    std::vector<std::int64_t> held;
    for (const Target& record : state.hidden) held.push_back(record.hwnd);
    EXPECT_THAT(held, ElementsAre(102, 103));
    EXPECT_FALSE(state.hide_times.contains(100));
    // The window shown by its program gets only a show behind core's hide
    // (a hide still waiting in its program then ends on screen): shown as
    // it is, not restored.
    ASSERT_GE(events.size(), 2u);
    EXPECT_THAT(std::vector(events.begin(), events.begin() + 2), ElementsAre("showasitis 100", "hide 103"))
        << "dropped records are not restored";
    EXPECT_TRUE(desktop[100].visible && desktop[100].minimized);
}

TEST_F(EngineTest, ALaterFreezeKeepsTheMethodOfTheFreezesAlreadyMade) {
    config.setting.freeze_after_hide = true;
    config.setting.power_scope = "self";
    config.setting.mute_after_hide = false;
    config.setting.enhanced_freeze = true;
    add_window(100, 10);
    add_window(200, 20);
    hide({100});
    config.setting.enhanced_freeze = false;
    hide({200});
    EXPECT_THAT(events, ElementsAre("hide 200", "Settle", "Freeze 20 enhanced"));
    EXPECT_TRUE(state.enhanced);
}

TEST_F(EngineTest, TriggerHideLogsElevenWindowsAsEightAndTheCount) {
    auto& log = LogCapture::instance();
    config.process_rules = {ProcessRule{.process = "p7.exe", .by_name = true}};
    config.setting.hide_current = false;
    std::vector<std::string> labels;
    for (std::int64_t hwnd = 701; hwnd <= 711; ++hwnd) {
        add_window(hwnd, 7, "w" + std::to_string(hwnd));
        labels.push_back("p7.exe(hwnd=" + std::to_string(hwnd) + ", pid=7)");
    }
    const HideOutcome outcome = trigger_hide(context, TriggerSource::ScreenCorner);
    ASSERT_EQ(outcome.hidden.size(), 11u);
    std::string expected = "移动到屏幕四角触发隐藏 11 个窗口: ";
    for (int i = 0; i < 8; ++i) expected += (i ? "、" : "") + labels[i];
    expected += "、等 11 项";
    EXPECT_EQ(log.count(expected), 1u) << log.text();

    trigger_hide(context, TriggerSource::ScreenCorner);
    EXPECT_EQ(log.count("移动到屏幕四角触发隐藏：没有新的目标窗口"), 1u);
}

// The agent's own windows (its floating button in front, a rule that
// matches its title, an adopted handle) are never taken, and its process is
// neither muted, paused nor frozen for them.
TEST_F(EngineTest, TheAgentsOwnWindowsAreNeverTaken) {
    config.setting = all_effects();
    config.setting.hide_current = true;
    config.window_rules = {WindowRule{.title = "Veilmark", .regex = std::string("Veilmark")}};
    processes.own_pid = 5;
    add_window(500, 5, "Veilmark");  // the floating button, in front
    add_window(100, 10, "Veilmark notes");
    desktop.foreground_window = 500;

    const HideOutcome outcome = trigger_hide(context, TriggerSource::FloatingButton);
    ASSERT_EQ(outcome.hidden.size(), 1u);
    EXPECT_EQ(outcome.hidden[0].hwnd, 100);
    EXPECT_TRUE(desktop[500].visible);
    for (const std::string& event : events) EXPECT_EQ(event.find(" 5"), std::string::npos) << event;
    const std::optional<Snapshot> file = recovery_file();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->hidden.size(), 1u);
    EXPECT_EQ(file->hidden[0].hwnd, 100);
    EXPECT_TRUE(std::ranges::none_of(file->frozen, [](const ProcRecord& r) { return r.pid == 5; }));

    // Handed over by handle, as the window recovery tool does.
    events.clear();
    const HideOutcome adopted = hide_targets(context, config.setting, std::vector<Target>{Target{.hwnd = 500}}, {},
                                             {}, {}, {});
    EXPECT_TRUE(adopted.hidden.empty());
    EXPECT_TRUE(desktop[500].visible);
}

TEST(JoinForLog, ShowsAtMostEightItemsAndTheFullCount) {
    const struct {
        int count;
        const char* expected;
    } cases[] = {
        {0, ""},
        {1, "1"},
        {8, "1、2、3、4、5、6、7、8"},
        {9, "1、2、3、4、5、6、7、8、等 9 项"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> items;
        for (int i = 1; i <= c.count; ++i) items.push_back(std::to_string(i));
        EXPECT_EQ(join_for_log(items), c.expected);
    }
}

}  // namespace
}  // namespace veilmark::testing
