// Window events with the hiding engine at work: the system's reports of a
// window's shows and hides, late, early or in between core's own commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reported_changes.hpp"
#include "veilmark/core/agent/window_events.hpp"
#include "veilmark/core/hiding/held_effects.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

// ---- reports of shows that come late, with the engine at work ----

class LateShowReports : public testing::EngineTest {
protected:
    LateShowReports() {
        config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
        add_window(100, 10);
    }
    // The report of the system that window 100 became visible at `at`
    // (within a tick, as the agent dates it), handled now.
    WindowEventFollowUp report_shown(std::chrono::steady_clock::time_point at) {
        return handle_window_event(kEventObjectShow, 100, state, config.window_rules, desktop,
                                   [](std::int64_t) { return std::string("window 100"); },
                                   ReportTime{at, kReportTolerance});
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

// ---- a window's shows and hides as the system reports them ----

using testing::ReportedChanges;

struct Fight {
    std::chrono::milliseconds per_message;  // the program's time for each message
    int shows = 0;                          // how often it shows the window again
    // The second show comes within a tick of the press-back it answers, as
    // the agent dates reports: nothing tells whether the press-back had
    // landed, so the record stays until the program has answered for the
    // settle time.
    bool second_within_a_tick = false;

    friend void PrintTo(const Fight& fight, std::ostream* out) {
        *out << fight.per_message.count() << " ms a message, " << fight.shows << " show(s)"
             << (fight.second_within_a_tick ? ", the second within a tick of the press-back" : "");
    }
};

class FightingProgram : public ReportedChanges, public ::testing::WithParamInterface<Fight> {};

// The program shows its window again the moment core's hide lands, too soon
// for any look of the hide's wait to see it hidden; the system reports the
// hide and then the show, dated when they happened, which is within a tick
// of core's command for a quick program. The show is the program's own: the
// window is pressed back and keeps its record, and a second show the moment
// the press lands drops the record (the program wants its window), once
// nothing can still hide it: at once when it comes clearly after the
// press-back, else once the program has answered for the settle time; a
// show follows the press-back either way, should it still wait in the
// program. Nothing is left on its way in the end, and the held freeze is
// applied or dropped.
TEST_P(FightingProgram, AShowTheMomentCoresHideLandsIsTheProgramsOwn) {
    const Fight fight = GetParam();
    desktop.set_delay(10, fight.per_message);
    desktop.fight_hides(100, fight.shows);
    trigger_hide(context, TriggerSource::Hotkey);
    ASSERT_TRUE(desktop[100].visible) << "the program did not show its window again";
    handle_reports();
    follow_up(5s);
    if (fight.second_within_a_tick) {
        EXPECT_TRUE(desktop[100].visible);
        EXPECT_TRUE(is_hidden(state, 100)) << "let go while core's press-back may still have been on its way";
        EXPECT_TRUE(state.frozen.empty()) << "frozen with its window on screen";
    }
    // A window let go gets a show behind the press-back (after the settle
    // time when the second show came within a tick of it), counted until
    // its program has answered for the settle time.
    if (fight.shows == 2) follow_up(2 * kCommandsSettleTime);

    EXPECT_TRUE(state.on_their_way.empty()) << "a command counted on its way long after it landed";
    EXPECT_TRUE(state.held.empty()) << "the freeze is still held";
    if (fight.shows == 1) {
        EXPECT_FALSE(desktop[100].visible) << "left on screen";
        EXPECT_TRUE(is_hidden(state, 100));
        EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}}));
        show_all(context, TriggerSource::Hotkey);
        follow_up(1s);
        EXPECT_TRUE(desktop[100].visible);
    } else {
        EXPECT_TRUE(desktop[100].visible);
        EXPECT_FALSE(is_hidden(state, 100)) << "the second show did not drop the record";
        EXPECT_FALSE(any_hidden(state));
    }
}

INSTANTIATE_TEST_SUITE_P(QuickToPastATick, FightingProgram,
                         ::testing::Values(Fight{1ms, 1}, Fight{8ms, 1}, Fight{15ms, 1}, Fight{30ms, 1},
                                           Fight{1ms, 2, true}, Fight{15ms, 2, true}, Fight{30ms, 2}),
                         [](const ::testing::TestParamInfo<Fight>& row) {
                             return std::to_string(row.param.per_message.count()) + "msPerMessage_" +
                                    std::to_string(row.param.shows) + "Shows" +
                                    (row.param.second_within_a_tick ? "_SecondWithinATick" : "");
                         });

// A slow program carries out core's show after core has stopped waiting for
// it, and then hides the window itself, both reported before any look. The
// window is the program's: nothing of core's is on its way to it (the end of
// the session waits for nothing), the next hide takes it as invisible before
// the hide, and the show after that leaves it hidden.
TEST_F(ReportedChanges, AWindowItsProgramHidAfterALateShowIsTheProgramsThoughNoLookSawTheShow) {
    trigger_hide(context, TriggerSource::Hotkey);
    desktop.set_delay(10, 1000ms);
    show_all(context, TriggerSource::Hotkey);
    ASSERT_NE(state.on_their_way.find(100), nullptr) << "the case needs the show still on its way";
    for (int step = 0; step < 10'000 && !desktop[100].visible; ++step) desktop.pause(1ms);
    ASSERT_TRUE(desktop[100].visible) << "the show never landed";
    desktop.pause(5ms);
    desktop.program_shows(100, false);
    desktop.set_delay(10, 1ms);
    handle_reports();
    EXPECT_TRUE(state.on_their_way.empty()) << "the show that landed is still counted on its way";

    const HideOutcome hidden = trigger_hide(context, TriggerSource::Hotkey);
    EXPECT_TRUE(std::ranges::all_of(hidden.hidden, [](const Target& t) { return t.restore == RestoreMode::Skip; }))
        << "taken as a window to hide and bring back";
    handle_reports();
    show_all(context, TriggerSource::Hotkey);
    follow_up(2s);
    EXPECT_FALSE(desktop[100].visible) << "core showed a window that its program had hidden";
    EXPECT_TRUE(state.on_their_way.empty());
}

// ---- a look slowed by a busy machine ----

struct SlowLook {
    std::chrono::milliseconds show_lands_after;  // from the show given to its landing, in the slow program
    std::chrono::milliseconds question;          // each question about a window
    std::chrono::milliseconds landing_in_look;   // from the look's start to the landing

    friend void PrintTo(const SlowLook& row, std::ostream* out) {
        *out << "show lands " << row.show_lands_after.count() << " ms after it was given, "
             << row.landing_in_look.count() << " ms into a look whose questions take " << row.question.count()
             << " ms each";
    }
};

class SlowLooks : public ReportedChanges, public ::testing::WithParamInterface<SlowLook> {};

// Core's show and then its hide are queued in a slow program. A look at the
// commands on their way starts, and the show lands while the look asks
// about the window (a busy machine makes each question slow): the look sees
// the show, and its report, dated when it landed, comes after. The show is
// counted once: the hide behind it is still on its way, so the window keeps
// its record, ends hidden, and comes back at the next show.
TEST_P(SlowLooks, AShowLandingWhileALookAsksIsCountedOnce) {
    const SlowLook row = GetParam();
    trigger_hide(context, TriggerSource::Hotkey);
    handle_reports();
    desktop.set_delay(10, row.show_lands_after);
    const auto show_given = desktop.now();
    show_all(context, TriggerSource::Hotkey);
    trigger_hide(context, TriggerSource::Hotkey);
    handle_reports();
    ASSERT_EQ(state.on_their_way.find(100)->changes, 2u);
    const auto landing = show_given + row.show_lands_after;
    ASSERT_LT(desktop.now(), landing - row.landing_in_look) << "the case needs the look to start before the landing";
    desktop.pause(std::chrono::duration_cast<std::chrono::milliseconds>(landing - row.landing_in_look - desktop.now()));

    desktop.query_cost = row.question;
    state.on_their_way.look_at_all(desktop);
    desktop.query_cost = 0ms;
    ASSERT_TRUE(desktop[100].visible) << "the show did not land within the look";
    handle_reports();
    EXPECT_TRUE(is_hidden(state, 100)) << "the record went with the hide still on its way";
    follow_up(row.show_lands_after + 2s);

    EXPECT_FALSE(desktop[100].visible);
    EXPECT_TRUE(is_hidden(state, 100)) << "hidden with no record";
    EXPECT_TRUE(state.on_their_way.empty());
    show_all(context, TriggerSource::Hotkey);
    follow_up(row.show_lands_after + 2s);
    EXPECT_TRUE(desktop[100].visible) << "not brought back";
}

INSTANTIATE_TEST_SUITE_P(BusyMachine, SlowLooks,
                         ::testing::Values(SlowLook{4s, 10ms, 25ms}, SlowLook{4s, 20ms, 45ms},
                                           SlowLook{10s, 30ms, 85ms}, SlowLook{1s, 10ms, 25ms},
                                           SlowLook{4s, 10ms, 5ms}));

// ---- a program that toggles its window right before core presses it back ----

struct ToggleBeforePressBack {
    std::chrono::milliseconds shown_after_landing;  // the program shows the window this long after core's hide landed
    std::chrono::milliseconds toggled_after_show;   // and hides and shows it at once this long after that
    std::chrono::milliseconds handled_after_toggle; // the agent handles the first show this long after the toggle
    std::chrono::milliseconds report_tick;          // 0: reports dated exactly; else by a tick of this step

    friend void PrintTo(const ToggleBeforePressBack& row, std::ostream* out) {
        *out << "shown " << row.shown_after_landing.count() << " ms after the landing, toggled "
             << row.toggled_after_show.count() << " ms later, handled " << row.handled_after_toggle.count()
             << " ms after that, reports dated by a tick of " << row.report_tick.count() << " ms";
    }
};

class TogglingProgram : public ReportedChanges, public ::testing::WithParamInterface<ToggleBeforePressBack> {};

// Core's hide lands and its wait sees it. The program shows its window
// again, then hides and shows it at once (as programs do to refresh their
// taskbar button), and only then does the agent handle the first show and
// press the window back. The toggle's reports come after the press-back
// was given, dated before it or within a tick of it: they tell of the time
// before it, not of its landing. The press-back lands and the window is
// hidden with its record; a show by the program after that is its second
// and lets the window go.
TEST_P(TogglingProgram, AToggleReportedRightBeforeAPressBackNeverTakesItsPlace) {
    const ToggleBeforePressBack row = GetParam();
    desktop.report_tick = row.report_tick;
    desktop.tick_phase = 5ms;
    desktop.set_delay(10, 1ms);
    trigger_hide(context, TriggerSource::Hotkey);
    ASSERT_FALSE(desktop[100].visible);
    ASSERT_TRUE(state.on_their_way.empty()) << "the case needs the hide seen to land";
    const auto landed = desktop.reports.back().at;
    desktop.pause(std::chrono::duration_cast<std::chrono::milliseconds>(landed + row.shown_after_landing - desktop.now()));
    desktop.program_shows(100, true);
    desktop.pause(row.toggled_after_show);
    desktop.program_shows(100, false);
    desktop.program_shows(100, true);
    desktop.pause(row.handled_after_toggle);
    handle_reports();
    ASSERT_TRUE(state.reappeared.contains(100)) << "the first show was not pressed back";
    follow_up(2s);

    EXPECT_FALSE(desktop[100].visible) << "left on screen";
    EXPECT_TRUE(is_hidden(state, 100)) << "hidden with no record";
    EXPECT_TRUE(state.on_their_way.empty());
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}}));

    // (A frozen program shows nothing on Windows; the fake's does, to tell
    // the program's second show.)
    desktop[100].minimized = false;  // brought back as it was, not as a taskbar button
    desktop.program_shows(100, true);
    follow_up(1s);
    EXPECT_TRUE(desktop[100].visible);
    EXPECT_FALSE(is_hidden(state, 100)) << "the program's second show kept the record";
}

INSTANTIATE_TEST_SUITE_P(
    WithinATickOrClearlyOlder, TogglingProgram,
    ::testing::Values(ToggleBeforePressBack{5ms, 3ms, 1ms, 0ms}, ToggleBeforePressBack{1ms, 0ms, 1ms, 0ms},
                      ToggleBeforePressBack{5ms, 3ms, 12ms, 0ms}, ToggleBeforePressBack{5ms, 3ms, 1ms, 16ms},
                      ToggleBeforePressBack{2ms, 1ms, 8ms, 16ms}, ToggleBeforePressBack{5ms, 3ms, 19ms, 16ms},
                      ToggleBeforePressBack{5ms, 3ms, 60ms, 16ms}));

// ---- a program that fights core's hides, its reports dated as the system dates them ----

class FightDatedByATick : public ReportedChanges, public ::testing::WithParamInterface<Fight> {};

// As FightingProgram, with the reports dated by a 16 ms tick: the hide's
// reports and the program's show come within a tick of core's hide, and so
// cannot tell whether it landed or the program toggled the window right
// before it. The show is pressed back all the same, by hiding the window
// again (one hide is to come either way). A second show, within a tick of
// that hide, is left alone while the hide may still be on its way: the
// window keeps its record until it has stayed shown for the settle time,
// and is let go then. Nothing is lost, and nothing is left on its way.
TEST_P(FightDatedByATick, APressBackHoldsAndASecondShowIsLetGoAfterTheSettleTime) {
    const Fight fight = GetParam();
    desktop.report_tick = 16ms;
    desktop.tick_phase = 9ms;
    desktop.set_delay(10, fight.per_message);
    desktop.fight_hides(100, fight.shows);
    trigger_hide(context, TriggerSource::Hotkey);
    handle_reports();
    follow_up(5s);
    if (fight.shows == 1) {
        EXPECT_FALSE(desktop[100].visible) << "left on screen";
        EXPECT_TRUE(is_hidden(state, 100));
        EXPECT_TRUE(state.on_their_way.empty());
        EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}}));
    } else {
        EXPECT_TRUE(desktop[100].visible);
        EXPECT_TRUE(is_hidden(state, 100)) << "let go while core's hide may still have been on its way";
        EXPECT_TRUE(state.frozen.empty()) << "frozen with its window on screen";
        follow_up(kCommandsSettleTime);
        EXPECT_TRUE(desktop[100].visible);
        EXPECT_FALSE(is_hidden(state, 100)) << "the program's second show never let the window go";
        EXPECT_FALSE(any_hidden(state));
    }
    follow_up(2 * kCommandsSettleTime);
    EXPECT_TRUE(state.on_their_way.empty()) << "a command counted on its way long after it landed";
    EXPECT_TRUE(state.held.empty());
    show_all(context, TriggerSource::Hotkey);
    follow_up(1s);
    EXPECT_TRUE(desktop[100].visible);
}

INSTANTIATE_TEST_SUITE_P(QuickerThanATick, FightDatedByATick,
                         ::testing::Values(Fight{0ms, 1}, Fight{1ms, 1}, Fight{8ms, 1}, Fight{1ms, 2}, Fight{8ms, 2}),
                         [](const ::testing::TestParamInfo<Fight>& row) {
                             return std::to_string(row.param.per_message.count()) + "msPerMessage_" +
                                    std::to_string(row.param.shows) + "Shows";
                         });


// ---- reports handled after later commands, and programs hung past the settle time ----

class LateReports : public ReportedChanges {
protected:
    // Once every command has landed and the agent has followed for long:
    // hidden with a record, and back after the next show.
    void expect_kept_and_brought_back() {
        for (int step = 0; step < 1000 && desktop.commands_queued(); ++step) follow_up(200ms);
        follow_up(2 * kCommandsSettleTime);
        EXPECT_FALSE(desktop[100].visible) << "left on screen";
        EXPECT_TRUE(is_hidden(state, 100)) << "hidden with no record";
        EXPECT_TRUE(state.on_their_way.empty()) << "a command counted on its way long after it landed";
        show_all(context, TriggerSource::Hotkey);
        follow_up(5s);
        EXPECT_TRUE(desktop[100].visible) << "not brought back";
    }
};

// A quick program shows its window the moment core's hide lands and then
// refreshes its taskbar button (hides and shows it), within a tick. The
// user gives hide, show and hide again before the agent handles the
// reports of the first hide. Those reports tell of the time before the
// show and the hide that followed: whatever the agent does about them,
// the window ends hidden with its record.
TEST_F(LateReports, AFightAndAToggleReportedAfterAShowAndAHideKeepTheRecord) {
    desktop.report_tick = 16ms;
    desktop.tick_phase = 5ms;
    desktop.set_delay(10, 1ms);
    desktop.toggle_after_hides(100, 2, 0ms, 1ms);
    trigger_hide(context, TriggerSource::Hotkey);
    show_all(context, TriggerSource::Hotkey);
    trigger_hide(context, TriggerSource::Hotkey);
    handle_reports();
    expect_kept_and_brought_back();
}

// A slow program carries out core's hide; with nothing of core's queued,
// it then shows its window and toggles it. The user's show and hide are
// given before the agent handles those reports, which come 3 s later,
// with the hide still queued. Dated before the show and the hide were
// given, the program's changes are none of their landings.
TEST_F(LateReports, AProgramsOwnChangesReportedAfterLaterCommandsAreNotTheirLanding) {
    desktop.set_delay(10, 2500ms);
    desktop.toggle_after_hides(100, 1, 10ms, 10ms);
    trigger_hide(context, TriggerSource::Hotkey);  // lands at 2.5 s
    desktop.pause(2600ms);
    ASSERT_TRUE(desktop[100].visible) << "the program did not show its window again";
    show_all(context, TriggerSource::Hotkey);
    trigger_hide(context, TriggerSource::Hotkey);
    ASSERT_TRUE(desktop.commands_queued_for(100));
    desktop.pause(3s);
    ASSERT_TRUE(desktop.commands_queued_for(100)) << "the case needs the hide still queued";
    handle_reports();
    expect_kept_and_brought_back();
}

// The user hides a window of a program that does not answer, shows all,
// and after the settle time hides again. When the program wakes, it
// carries out the three commands in order, and the agent handles the
// reports of the first two before the third lands.
TEST_F(LateReports, AHideHeldByAHungProgramPastTheSettleTimeIsNotForgotten) {
    desktop.hang(10);
    trigger_hide(context, TriggerSource::Hotkey);
    show_all(context, TriggerSource::Hotkey);
    follow_up(kCommandsSettleTime + 10s);
    trigger_hide(context, TriggerSource::Hotkey);
    follow_up(5s);
    desktop.set_delay(10, 10ms);
    desktop.wake(10);
    desktop.pause(25ms);
    ASSERT_TRUE(desktop[100].visible) << "the case needs the reports handled between the show and the hide";
    handle_reports();
    expect_kept_and_brought_back();
}

// ---- programs that change their window while core's hide waits in their queue ----

struct ChangeWhileQueued {
    const char* name;
    std::chrono::milliseconds per_message;  // the program's time for each message, core's hide among them
    // It hides and shows its window this long after the hotkey's handler
    // returned (which waited half a second for the window to go).
    std::chrono::milliseconds toggled_after;
    std::chrono::milliseconds handled_after;  // the agent handles the reports this long after the toggle

    friend void PrintTo(const ChangeWhileQueued& row, std::ostream* out) { *out << row.name; }
};

class ProgramChangingItsWindowWhileCoresHideWaits : public ReportedChanges,
                                                    public ::testing::WithParamInterface<ChangeWhileQueued> {};

// The program works through a long message; at its end, or from within it,
// it hides and shows its window (to refresh its taskbar button), while
// core's hide still waits in its queue. The reports of that toggle come
// after the hide went, more than 3 s after it: nothing tells them from the
// hide landing and the program showing its window for good. Whatever the
// agent makes of them, the window never ends hidden with no record: a
// record let go is followed by a show behind the hide, and a show all
// brings the window back.
TEST_P(ProgramChangingItsWindowWhileCoresHideWaits, NeverEndsHiddenWithNoRecord) {
    const ChangeWhileQueued row = GetParam();
    desktop.set_delay(10, row.per_message);
    const auto hide_went = desktop.now();
    trigger_hide(context, TriggerSource::Hotkey);
    desktop.pause(row.toggled_after);
    ASSERT_TRUE(desktop.commands_queued_for(100)) << "the case needs core's hide still queued";
    ASSERT_GT(desktop.now() - hide_went, 3 * kReportTolerance) << "the case needs the toggle clearly after the hide";
    desktop.program_shows(100, false);
    desktop.program_shows(100, true);
    desktop.pause(row.handled_after);
    handle_reports();
    for (int step = 0; step < 2000 && desktop.commands_queued(); ++step) follow_up(200ms);
    testing::follow_up_at_its_pace(desktop, config, context, 2 * (kLongestUnsettled + kCommandsSettleTime));

    EXPECT_FALSE(!desktop[100].visible && !is_hidden(state, 100)) << "hidden with no record";
    EXPECT_FALSE(desktop[100].visible && is_hidden(state, 100) && !desktop[100].minimized) << "on screen with a record";
    EXPECT_TRUE(state.on_their_way.empty()) << "a command counted on its way long after it landed";
    show_all(context, TriggerSource::Hotkey);
    for (int step = 0; step < 2000 && desktop.commands_queued(); ++step) follow_up(200ms);
    EXPECT_TRUE(desktop[100].visible) << "not brought back";
}

INSTANTIATE_TEST_SUITE_P(
    SlowOrHung, ProgramChangingItsWindowWhileCoresHideWaits,
    ::testing::Values(ChangeWhileQueued{"FiveSecondsAMessageTogglesAt3500ms", 5s, 3000ms, 0ms},
                      ChangeWhileQueued{"HungTogglesRightAfterTheHotkeyReportsHandled3sLater", 200s, 0ms, 3s}),
    [](const ::testing::TestParamInfo<ChangeWhileQueued>& row) { return std::string(row.param.name); });

// Two windows of a slow program are hidden, freezing on; while the hide of
// the second still waits in the program, the program toggles that window,
// and its reports are taken as the hide landing and the program showing
// the window for good: the window is let go, with a show behind core's
// hide. The hide then lands, and for a moment no window of the program
// shows: the freeze must still wait for the show behind, or the suspended
// program would never carry it out and the window would stay hidden with no
// record.
TEST_F(ReportedChanges, AWindowLetGoKeepsItsProgramUnfrozenUntilTheShowBehindTheHideHasLanded) {
    // Core's freezes hold the program as the effects worker's would.
    sink.before_send = [&](const EffectJob& job) {
        if (const auto* freeze = std::get_if<effect::Freeze>(&job)) desktop.freeze(freeze->pid);
        if (const auto* unfreeze = std::get_if<effect::Unfreeze>(&job)) desktop.thaw(unfreeze->pid);
    };
    add_window(101, 10);
    desktop.set_delay(10, 2500ms);
    trigger_hide(context, TriggerSource::Hotkey);  // 100 hidden at 2.5 s, 101 at 5 s
    ASSERT_TRUE(desktop.commands_queued_for(101));
    desktop.program_shows(101, false);
    desktop.program_shows(101, true);
    desktop.pause(3s);
    handle_reports();
    ASSERT_FALSE(is_hidden(state, 101)) << "the case needs the window let go";
    for (int step = 0; step < 200; ++step) {
        follow_up(200ms);
        ASSERT_FALSE(desktop.frozen(10) && std::ranges::any_of(std::vector<std::int64_t>{100, 101},
                                                             [&](std::int64_t w) { return desktop[w].visible; }))
            << "frozen with a window on screen";
    }
    EXPECT_TRUE(desktop[101].visible) << "the show behind the hide never landed";
    EXPECT_FALSE(desktop[100].visible);
    EXPECT_TRUE(is_hidden(state, 100));
    EXPECT_TRUE(state.frozen.empty()) << "frozen with a window on screen";
    show_all(context, TriggerSource::Hotkey);
    follow_up(10s);
    EXPECT_TRUE(desktop[100].visible && desktop[101].visible) << "not brought back";
}

// A quick program fights core's hide, and the reports of its hide and show
// are dated 25 ms early, outside the agent's tolerance: both fall before
// the first command and tell nothing, so no history of the window fits the
// reports with the hide landed, and none ever will. The window ends within
// the bound all the same: its record goes with a show behind the hide, and
// its entry goes after as long again.
TEST_F(ReportedChanges, AWindowNoHistorySettlesEndsWithinTheBound) {
    desktop.set_delay(10, 1ms);
    desktop.fight_hides(100, 1);
    trigger_hide(context, TriggerSource::Hotkey);
    desktop.pause(100ms);
    ASSERT_TRUE(desktop[100].visible) << "the program did not show its window again";
    for (const testing::FakeDesktop::Report& report : desktop.reports)
        handle_window_event(report.visible ? kEventObjectShow : kEventObjectHide, report.hwnd, state,
                            config.window_rules, desktop, [](std::int64_t) { return std::string("window"); },
                            ReportTime{report.at - 25ms, kReportTolerance});
    desktop.reports.clear();
    ASSERT_TRUE(is_hidden(state, 100));
    ASSERT_NE(state.on_their_way.find(100), nullptr);

    testing::follow_up_at_its_pace(desktop, config, context, kLongestUnsettled + kCommandsSettleTime);
    EXPECT_TRUE(desktop[100].visible);
    EXPECT_FALSE(is_hidden(state, 100)) << "still on screen with its record";
    testing::follow_up_at_its_pace(desktop, config, context, kLongestUnsettled + kCommandsSettleTime);
    EXPECT_TRUE(state.on_their_way.empty()) << "still counted on its way";
    EXPECT_TRUE(state.held.empty()) << "its freeze still held";
    EXPECT_TRUE(desktop[100].visible);
}

}  // namespace
}  // namespace veilmark
