// Show commands on their way to slow programs: how they are counted, and
// the decisions of the hide engine taken from what the windows will be once
// they have landed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>

#include "engine_fixture.hpp"
#include "veilmark/core/hiding/follow_up_pace.hpp"
#include "veilmark/core/hiding/held_effects.hpp"

namespace veilmark {
// How a test failure names what a report was placed as.
void PrintTo(ReportedChange change, std::ostream* out) {
    switch (change) {
        case ReportedChange::NotFollowed: *out << "not followed"; return;
        case ReportedChange::BeforeCommands: *out << "before the commands"; return;
        case ReportedChange::Unclear: *out << "unclear"; return;
        case ReportedChange::Cores: *out << "core's"; return;
        case ReportedChange::AfterCores: *out << "after core's"; return;
    }
}
}  // namespace veilmark

namespace veilmark::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::int64_t> handles(std::int64_t first, std::int64_t end) {
    std::vector<std::int64_t> list;
    for (std::int64_t h = first; h < end; ++h) list.push_back(h);
    return list;
}

// ---- the count itself ----

class OnTheirWay : public ::testing::Test {
protected:
    OnTheirWay() { desktop.add({.hwnd = 1, .pid = 5}); }
    void give(ShowCommand command) {
        on_their_way.given(1, 5, command_shows(command), desktop.visible(1), desktop.now());
        desktop.show(1, command);
    }
    void look() { on_their_way.look(desktop, 1); }
    // The system's reports so far, in order.
    void report_all() {
        for (const FakeDesktop::Report& report : desktop.reports)
            report.visible ? shown_at(report.hwnd, report.at) : hidden_at(report.hwnd, report.at);
        desktop.reports.clear();
    }
    const WindowOnItsWay* entry() const { return on_their_way.find(1); }
    // The entry stays until the settle time has passed from now, and goes then.
    void expect_the_entry_to_go_after_the_settle_time() {
        desktop.pause(kCommandsSettleTime - 1s);
        look();
        EXPECT_NE(entry(), nullptr);
        desktop.pause(1s);
        look();
        EXPECT_EQ(entry(), nullptr);
    }
    // A report of the window's show or hide, dated `at` to within a tick as
    // the agent dates the system's; true when it brought the count of
    // changes to come down.
    bool shown_at(std::int64_t hwnd, SteadyTime at) { return counted_down(hwnd, true, {at, kReportTolerance}); }
    bool hidden_at(std::int64_t hwnd, SteadyTime at) { return counted_down(hwnd, false, {at, kReportTolerance}); }
    bool counted_down(std::int64_t hwnd, bool visible, ReportTime time) {
        const WindowOnItsWay* before = on_their_way.find(hwnd);
        if (!before) return false;
        const std::uint32_t to_come = before->changes;
        on_their_way.reported(hwnd, visible, time);
        const WindowOnItsWay* after = on_their_way.find(hwnd);
        return !after || after->changes < to_come;
    }

    Events events;
    FakeDesktop desktop{events};
    CommandsOnTheirWay on_their_way;
};

// A window of a program that has not acted yet counts as what it will be,
// through a hide and a show given one behind the other, until it has been
// seen to carry out both; a command that changes nothing is no entry.
TEST_F(OnTheirWay, AWindowCountsAsWhatItWillBeUntilItIsSeenToGetThere) {
    desktop.set_delay(5, 100ms);
    give(ShowCommand::Show);
    EXPECT_EQ(entry(), nullptr) << "a show to a visible window changes nothing";
    give(ShowCommand::Hide);
    ASSERT_NE(entry(), nullptr);
    EXPECT_FALSE(on_their_way.will_show(desktop, 1));
    give(ShowCommand::Show);
    EXPECT_EQ(*entry(), (WindowOnItsWay{1, 5, true, 2, true}));
    EXPECT_TRUE(on_their_way.will_show(desktop, 1));

    desktop.pause(250ms);  // the hide has landed, the show not yet
    look();
    EXPECT_EQ(*entry(), (WindowOnItsWay{1, 5, true, 1, false})) << "the hide seen";
    EXPECT_TRUE(on_their_way.will_show(desktop, 1)) << "hidden now, but to show";
    desktop.pause(100ms);
    look();
    EXPECT_EQ(entry(), nullptr) << "and the show";
}

TEST_F(OnTheirWay, AnEntryGoesWithItsWindowOrWhenItsHandleNamesAnotherProcess) {
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "handle reused");
        desktop.freeze(5);
        give(ShowCommand::Hide);
        ASSERT_NE(entry(), nullptr);
        if (closed) {
            desktop.close(1);
        } else {
            desktop[1].pid = 6;
        }
        look();
        EXPECT_EQ(entry(), nullptr);
        desktop.thaw(5);
        if (closed) desktop.add({.hwnd = 1, .pid = 5});
    }
}

// Two changes between two looks are seen as none: the entry stays while the
// window already shows as it will be, and goes after the settle time.
TEST_F(OnTheirWay, MissedChangesLingerOnlyForTheSettleTime) {
    desktop.freeze(5);
    give(ShowCommand::Hide);
    give(ShowCommand::Show);
    desktop.thaw(5);
    look();
    ASSERT_NE(entry(), nullptr);
    EXPECT_TRUE(on_their_way.will_show(desktop, 1));
    expect_the_entry_to_go_after_the_settle_time();

    // A window that is not yet as it will be never lingers out while its
    // program does not answer (busy with one message: hung, or suspended in
    // the middle of one).
    desktop.hang(5);
    give(ShowCommand::Hide);
    for (int look_at = 0; look_at < 10; ++look_at) {
        desktop.pause(kLongestUnsettled);
        look();
    }
    EXPECT_NE(entry(), nullptr);
    desktop.wake(5);
}

// A hide and a show land between two looks, which see no change; then a
// hide is given, lands, and a look sees it. The system's reports of the
// three, handled before that look or only after it, count the two that the
// looks missed, and the entry goes at once instead of lingering for the
// settle time.
TEST_F(OnTheirWay, ReportsCountTheChangesThatFellBetweenTwoLooks) {
    for (const bool reports_after_the_look : {false, true}) {
        SCOPED_TRACE(reports_after_the_look ? "reports after the look" : "reports before the look");
        desktop.freeze(5);
        give(ShowCommand::Hide);
        give(ShowCommand::Show);
        desktop.pause(100ms);
        desktop.thaw(5);
        desktop.pause(100ms);
        look();
        ASSERT_EQ(entry()->changes, 2u) << "the look saw a change";
        give(ShowCommand::Hide);
        if (!reports_after_the_look) report_all();
        look();
        report_all();
        EXPECT_EQ(entry(), nullptr);
        desktop[1].visible = true;
    }
}

// A look sees a hide land and, within a tick, another look sees the show
// queued behind it land; the reports of both come after. Each tells of the
// change one of the looks has counted: neither counts again, and the hide
// queued behind them keeps its entry.
TEST_F(OnTheirWay, AReportIsNotCountedAgainWhenTwoLooksWithinATickSawTheChanges) {
    desktop.set_delay(5, 13ms);
    give(ShowCommand::Hide);  // lands at 13 ms
    give(ShowCommand::Show);  // at 26 ms
    give(ShowCommand::Hide);  // at 39 ms
    desktop.pause(15ms);
    look();
    desktop.pause(15ms);
    look();
    ASSERT_EQ(entry()->changes, 1u);
    report_all();
    ASSERT_NE(entry(), nullptr) << "the last hide counted as landed";
    EXPECT_FALSE(on_their_way.will_show(desktop, 1));
    desktop.pause(20ms);
    look();
    EXPECT_EQ(entry(), nullptr);
}

// The system's reports count against core's commands only when placed
// after them (the system dates its reports by a coarse tick): a show
// older than the commands is the change that left the window visible and
// counts for nothing; each change reported after the commands is one of
// their landings, in order, until every one has landed.
TEST_F(OnTheirWay, AReportCountsOnlyWhenClearlyNewerThanTheCommands) {
    desktop.freeze(5);
    give(ShowCommand::Hide);  // visible, to be hidden
    give(ShowCommand::Show);
    give(ShowCommand::Hide);
    ASSERT_EQ(entry()->changes, 3u);
    EXPECT_FALSE(shown_at(1, desktop.now() - 1ms));
    EXPECT_EQ(entry()->changes, 3u) << "older than the commands";
    desktop.pause(100ms);
    EXPECT_TRUE(hidden_at(1, desktop.now()));
    EXPECT_EQ(*entry(), (WindowOnItsWay{1, 5, false, 2, false})) << "the first hide landed";
    EXPECT_TRUE(shown_at(1, desktop.now()));
    EXPECT_EQ(*entry(), (WindowOnItsWay{1, 5, false, 1, true})) << "and the show behind it";
    desktop.pause(100ms);
    EXPECT_TRUE(hidden_at(1, desktop.now()));
    EXPECT_EQ(entry(), nullptr);
}

// A look sees a show land, and the system's report of that show comes
// after: dated by a tick count that moves in steps of about 16 ms, it can
// seem a few milliseconds newer than the look. It is not counted again, so
// the hide still queued behind the show keeps its entry (and the window its
// record) until it lands.
TEST_F(OnTheirWay, TheReportOfAShowALookHasSeenIsNotCountedAgain) {
    desktop.add({.hwnd = 2, .pid = 6});
    desktop.set_delay(6, 100ms);
    auto give_2 = [&](ShowCommand command) {
        on_their_way.given(2, 6, command_shows(command), desktop.visible(2), desktop.now());
        desktop.show(2, command);
    };
    give_2(ShowCommand::Hide);
    desktop.pause(150ms);
    on_their_way.look(desktop, 2);
    ASSERT_EQ(on_their_way.find(2), nullptr) << "hidden";
    give_2(ShowCommand::Show);
    give_2(ShowCommand::Hide);  // a show and a hide queued one behind the other
    desktop.pause(100ms);       // the show lands
    const auto shown = desktop.now();
    desktop.pause(5ms);  // a look within a tick of it
    on_their_way.look(desktop, 2);
    ASSERT_EQ(*on_their_way.find(2), (WindowOnItsWay{2, 6, false, 1, true}));
    EXPECT_FALSE(shown_at(2, shown + 10ms)) << "the report of the show the look saw";
    ASSERT_NE(on_their_way.find(2), nullptr) << "the hide behind the show is still on its way";
    EXPECT_FALSE(on_their_way.will_show(desktop, 2));
    desktop.pause(100ms);
    on_their_way.look(desktop, 2);
    EXPECT_EQ(on_their_way.find(2), nullptr);
    EXPECT_FALSE(desktop[2].visible);
}

// The reports of one window, placed against the first command counted (a
// hide of a visible window, still queued): each row's reports come in
// order, `at` from the command, dated to within `within`.
struct Placed {
    const char* name;
    struct Report {
        bool visible;
        std::chrono::milliseconds at;
        std::chrono::milliseconds within = kReportTolerance;
    };
    std::vector<Report> reports;
    std::vector<ReportedChange> expected;
    bool still_on_its_way;
    bool may_have_landed = false;
};

TEST_F(OnTheirWay, AReportCountsAgainstACommandOnlyWhenPlacedClearlyAfterIt) {
    using enum ReportedChange;
    const std::vector<Placed> rows = {
        {"a hide before the command", {{false, -30ms}}, {BeforeCommands}, true},
        {"a hide within a tick before it", {{false, -5ms}}, {Unclear}, true, true},
        {"a hide within a tick after it", {{false, 10ms}}, {Unclear}, true, true},
        {"a hide clearly after it: its landing", {{false, 25ms}}, {Cores}, false},
        {"a toggle within a tick: before it, or its landing and the program's show",
         {{false, -1ms}, {true, 1ms}}, {Unclear, Unclear}, true, true},
        {"a first show within a tick: the change that left the window visible", {{true, 5ms}}, {BeforeCommands}, true},
        {"a first show clearly after it: the hide landed unreported, the show is the program's",
         {{true, 25ms}}, {AfterCores}, false},
        {"an unclear hide, then a show clearly after: the hide was the landing",
         {{false, 5ms}, {true, 40ms}}, {Unclear, AfterCores}, false},
        {"dated exactly: a hide just before", {{false, -1ms, 0ms}}, {BeforeCommands}, true},
        {"dated exactly: a hide at the very moment of the look before the command: before the command (which "
         "went once the look had been answered), so it may have landed with no change",
         {{false, 0ms, 0ms}}, {BeforeCommands}, true, true},
        {"dated exactly: a hide just after it", {{false, 1ms, 0ms}}, {Cores}, false},
    };
    for (const Placed& row : rows) {
        SCOPED_TRACE(row.name);
        on_their_way.clear();
        const auto start = desktop.now();
        on_their_way.given(1, 5, false, true, start);
        std::vector<ReportedChange> got;
        for (const Placed::Report& report : row.reports)
            got.push_back(on_their_way.reported(1, report.visible, ReportTime{start + report.at, report.within}));
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(entry() != nullptr, row.still_on_its_way);
        EXPECT_EQ(on_their_way.may_have_landed(1), row.may_have_landed);
        desktop.pause(1s);
    }
}

// Reports within a tick of core's hide say the window went and came back:
// the program toggled it right before the hide, or the hide landed and the
// program showed the window again. A hide given again counts from then (one
// hide to come either way). A window left shown against such a hide is the
// owner's to let go once its program has answered for the settle time; one
// whose program does not answer (hung) may still hold the hide, and never
// is.
TEST_F(OnTheirWay, AWindowShownAgainstAHideThatMayHaveLandedIsLeftInDoubtAfterTheSettleTime) {
    auto toggle_reported_within_a_tick = [&] {
        hidden_at(1, desktop.now() + 1ms);
        shown_at(1, desktop.now() + 1ms);
    };
    desktop.freeze(5);
    give(ShowCommand::Hide);
    toggle_reported_within_a_tick();
    ASSERT_EQ(entry()->changes, 1u);
    ASSERT_TRUE(on_their_way.may_have_landed(1));
    desktop.pause(500ms);
    give(ShowCommand::Hide);
    EXPECT_EQ(entry()->changes, 1u);
    EXPECT_FALSE(on_their_way.may_have_landed(1)) << "not counted from the second hide";
    desktop.thaw(5);  // both hides land: the window goes once
    look();
    EXPECT_EQ(entry(), nullptr);

    desktop[1].visible = true;
    desktop.hang(5);
    give(ShowCommand::Hide);
    for (int look_at = 0; look_at < 10; ++look_at) {
        desktop.pause(kCommandsSettleTime);
        look();
    }
    EXPECT_NE(entry(), nullptr);
    EXPECT_TRUE(on_their_way.left_in_doubt().empty()) << "a hung program's hide was given up";

    // The same reports, the program still hung: it may hold the hide
    // whatever they said.
    on_their_way.clear();
    give(ShowCommand::Hide);
    toggle_reported_within_a_tick();
    for (int look_at = 0; look_at < 10; ++look_at) {
        desktop.pause(kCommandsSettleTime);
        look();
    }
    EXPECT_TRUE(on_their_way.left_in_doubt().empty()) << "let go while its program held the hide";
    desktop.wake(5);  // the hides land
    look();
    EXPECT_EQ(entry(), nullptr);
    EXPECT_FALSE(desktop[1].visible);

    // A program that answers has carried the hide out and shown the window
    // again at once.
    desktop[1].visible = true;
    on_their_way.clear();
    give(ShowCommand::Hide);
    desktop[1].visible = true;
    toggle_reported_within_a_tick();
    look();  // the agent's first follow-up: the program answers
    desktop.pause(kCommandsSettleTime - 1s);
    look();
    EXPECT_TRUE(on_their_way.left_in_doubt().empty());
    desktop.pause(1s);
    look();
    EXPECT_EQ(on_their_way.left_in_doubt(), (std::vector<std::int64_t>{1}));
    EXPECT_NE(entry(), nullptr) << "kept until the owner has let it go";
}

// The user hides and shows the window of a hung program again and again:
// past what the record is read with, nothing more is kept of it, every
// command counts as still to come while the program hangs, and once it has
// carried them out and answered with no change for the settle time, they
// have landed. A report of a change from before the first command tells
// nothing and is not kept.
TEST_F(OnTheirWay, AHungProgramGivenCommandAfterCommandKeepsTheRecordBounded) {
    desktop.hang(5);
    give(ShowCommand::Hide);
    EXPECT_FALSE(hidden_at(1, desktop.now() - 1s)) << "a change from long before";
    constexpr std::uint32_t kRounds = 200;
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        desktop.pause(1s);
        give(round % 2 == 0 ? ShowCommand::Show : ShowCommand::Hide);
        look();
    }
    ASSERT_NE(entry(), nullptr);
    // Each command turns the window the other way: the hide and every one
    // given after it are still to come.
    EXPECT_EQ(entry()->changes, kRounds + 1) << "a command no longer counts as still to come";
    EXPECT_FALSE(entry()->shows);
    desktop.wake(5);
    look();
    expect_the_entry_to_go_after_the_settle_time();
}

TEST_F(OnTheirWay, RecoveryJsonIsWrittenWithTheHidesAboutToGo) {
    desktop.add({.hwnd = 2, .pid = 5, .visible = false});
    desktop.freeze(5);
    on_their_way.given(2, 5, true, false, desktop.now());  // a show still on its way to 2
    const std::vector<Target> records = {{.hwnd = 1, .pid = 5}, {.hwnd = 2, .pid = 5},
                                         {.hwnd = 3, .pid = 5, .restore = RestoreMode::Skip}};
    EXPECT_THAT(on_their_way.with_hides(records),
                ::testing::ElementsAre(WindowOnItsWay{2, 5, false, 2, false}, WindowOnItsWay{1, 5, false, 1, true}));
    EXPECT_EQ(on_their_way.size(), 1u) << "the count itself is left as it is";
}

// ---- the hide engine's decisions ----

Setting freezing() {
    Setting s;
    s.freeze_after_hide = true;
    s.efficiency_after_hide = true;
    s.mute_after_hide = true;
    s.power_scope = "self";
    s.efficiency_scope = "self";
    return s;
}

// What a hide's effects find when they are sent: the visible windows of the
// process they are for.
struct VisibleAtEffects {
    std::map<std::string, std::size_t> counts;
};

void count_visible_at_effects(RecordingSink& sink, FakeDesktop& desktop, VisibleAtEffects& seen,
                              const std::vector<std::int64_t>& windows) {
    sink.before_send = [&desktop, &seen, windows](const EffectJob& job) {
        const std::string name = RecordingSink::job_name(job);
        if (!name.starts_with("Freeze") && !name.starts_with("Mute") && !name.starts_with("EfficiencyOn")) return;
        const auto pid = static_cast<std::uint32_t>(std::stoul(name.substr(name.find(' ') + 1)));
        std::size_t visible = 0;
        for (const std::int64_t hwnd : windows)
            if (desktop.exists(hwnd) && desktop.process_id(hwnd) == pid && desktop.visible(hwnd)) ++visible;
        seen.counts[name] = std::max(seen.counts[name], visible);
    };
}

// A slow program hidden and frozen, shown, and hidden again while some of
// its shows are still on their way: the second hide takes those windows too
// (behind their shows, recorded to come back as shown), and the program is
// frozen only once every window has gone; the next show brings all back.
TEST_F(EngineTest, AHideRightAfterAShowTakesTheWindowsWhoseShowIsStillOnItsWay) {
    config.setting = freezing();
    config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
    const std::vector<std::int64_t> all = handles(100, 140);
    for (const std::int64_t hwnd : all) add_window(hwnd, 10);
    desktop.set_delay(10, 200ms);  // 8 s for the 40: longer than a wait for them
    VisibleAtEffects visible_at;
    count_visible_at_effects(sink, desktop, visible_at, all);

    trigger_hide(context, TriggerSource::Hotkey);
    desktop.pause(20s);
    settle_held_effects(context);
    ASSERT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}}));

    show_all(context, TriggerSource::Hotkey);
    desktop.pause(500ms);
    const auto still_hidden = std::ranges::count_if(all, [&](std::int64_t hwnd) { return !desktop[hwnd].visible; });
    ASSERT_GT(still_hidden, 0) << "every show had landed: the case needs some on their way";

    const HideOutcome again = trigger_hide(context, TriggerSource::Hotkey);
    EXPECT_EQ(again.hidden.size(), all.size()) << still_hidden << " windows whose show was on its way were left out";
    EXPECT_TRUE(std::ranges::none_of(again.hidden, [](const Target& t) { return t.restore == RestoreMode::Skip; }));
    for (int tick = 0; tick < 150; ++tick) {  // the agent's timer, over 30 s
        desktop.pause(200ms);
        settle_held_effects(context);
    }
    EXPECT_EQ(visible_at.counts["Freeze 10"], 0u) << "frozen with windows on screen";
    EXPECT_EQ(visible_at.counts["Mute 10"], 0u);
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}})) << "the freeze never followed";
    for (const std::int64_t hwnd : all) EXPECT_FALSE(desktop[hwnd].visible) << hwnd;

    show_all(context, TriggerSource::Hotkey);
    desktop.pause(30s);
    for (const std::int64_t hwnd : all) EXPECT_TRUE(desktop[hwnd].visible) << hwnd;
    EXPECT_FALSE(any_hidden(state));
}

// A show on its way lands while the hide reads the window list: the window
// is taken all the same (the commands are looked at before the list is read,
// so the list shows what has landed and the count what has not).
TEST_F(EngineTest, AShowLandingWhileTheListIsReadIsNotMissed) {
    config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
    const std::vector<std::int64_t> all = handles(100, 110);
    for (const std::int64_t hwnd : all) add_window(hwnd, 10);
    trigger_hide(context, TriggerSource::Hotkey);
    desktop.set_delay(10, 1000ms);
    show_all(context, TriggerSource::Hotkey);  // the wait ends with the shows still on their way
    ASSERT_FALSE(desktop[109].visible);
    desktop.after_enumerate = [&] {
        desktop.after_enumerate = nullptr;
        desktop.pause(20s);  // every show lands
    };
    const HideOutcome again = trigger_hide(context, TriggerSource::Hotkey);
    EXPECT_EQ(again.hidden.size(), all.size());
    desktop.pause(30s);
    for (const std::int64_t hwnd : all) EXPECT_FALSE(desktop[hwnd].visible) << hwnd;
}

// While its effects are held, the program shows a window of its own (a new
// one, or one of those hidden): it is not frozen, throttled or muted while
// that window shows, and is once it has gone.
TEST_F(EngineTest, AHeldEffectWaitsWhileTheProgramShowsAWindowOfItsOwn) {
    config.setting = freezing();
    const std::vector<std::int64_t> all = handles(100, 120);
    for (const std::int64_t hwnd : all) add_window(hwnd, 10);
    desktop.set_delay(10, 400ms);  // 8 s for the 20
    hide(targets_for(all));
    ASSERT_FALSE(state.held.empty()) << "the case needs a hide still on its way";

    for (const bool new_window : {true, false}) {
        SCOPED_TRACE(new_window ? "a new window" : "a hidden window shown again");
        desktop.pause(20s);  // every hide has landed
        if (new_window) {
            add_window(150, 10, "new");
        } else {
            desktop[100].visible = true;
        }
        events.clear();
        for (int tick = 0; tick < 10; ++tick) {
            desktop.pause(200ms);
            settle_held_effects(context);
        }
        EXPECT_TRUE(events.empty()) << "applied with a window on screen: " << events.front();
        EXPECT_EQ(state.held.frozen, (std::vector<ProcRecord>{{10, 1010}}));
        if (new_window) {
            desktop.close(150);
        } else {
            desktop[100].visible = false;
        }
    }
    events.clear();
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_THAT(events, ::testing::ElementsAre("Mute 10", "EfficiencyOn 10", "Settle", "Freeze 10"));
}

// With the tree scope, the windowless child of a slow program waits for its
// parent's windows to have gone before it is frozen or throttled, and is
// dropped with its parent's records; a child that shows a window of its own
// is never taken while it does.
TEST_F(EngineTest, EffectsBroughtInByTheScopeWaitForTheirOrigin) {
    config.setting = freezing();
    config.setting.mute_after_hide = false;
    config.setting.power_scope = "tree";
    config.setting.efficiency_scope = "tree";
    const std::vector<std::int64_t> all = handles(100, 120);
    for (const std::int64_t hwnd : all) add_window(hwnd, 10);
    processes.processes[11] = FakeProcess{1011, "C:\\apps\\child.exe", 10};
    desktop.set_delay(10, 400ms);

    const HideOutcome outcome = hide(targets_for(all));
    EXPECT_TRUE(outcome.frozen.empty());
    EXPECT_TRUE(std::ranges::none_of(events, [](const std::string& e) { return e.ends_with(" 11"); }))
        << "the child was frozen or throttled while its parent's windows were on screen";
    EXPECT_EQ(state.held.frozen, (std::vector<ProcRecord>{{10, 1010}, {11, 1011}}));
    EXPECT_EQ(state.held.efficiency.size(), 2u);

    // Held while the parent's windows are on their way, applied with them.
    events.clear();
    desktop.pause(2s);
    EXPECT_FALSE(settle_held_effects(context));
    desktop.pause(20s);
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_THAT(events, ::testing::ElementsAre("EfficiencyOn 10", "EfficiencyOn 11", "Settle", "Freeze 10",
                                               "Freeze 11"));
    show_all(context, TriggerSource::Hotkey);
    desktop.pause(20s);

    // Dropped with the parent's records, never applied, nothing undone.
    hide(targets_for(all));
    ASSERT_EQ(state.held.frozen.size(), 2u);
    for (const std::int64_t hwnd : all) remove_hidden_record(state, hwnd);
    events.clear();
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(state.held.empty());
    EXPECT_TRUE(state.frozen_origins.empty());
    desktop.pause(20s);

    // A child with a window of its own on screen waits for it.
    for (const std::int64_t hwnd : all) desktop[hwnd].visible = true;  // the user brings them back
    add_window(300, 11, "the child's window");
    hide(targets_for(all));
    desktop.pause(20s);
    events.clear();
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_THAT(events, ::testing::ElementsAre("EfficiencyOn 10", "Settle", "Freeze 10"));
    EXPECT_EQ(state.held.frozen, (std::vector<ProcRecord>{{11, 1011}}));
}

// Another tool holds a program suspended while core shows its hidden
// windows and hides them again: the show and the hide wait in the program,
// one behind the other, and its windows, hidden all along, will be on
// screen between the two once it runs. It is not frozen (nor named frozen
// in recovery.json, which a start after a crash would undo) until both
// have landed.
TEST_F(EngineTest, AProgramWhoseWindowsAreToShowBetweenTwoCommandsIsNotFrozenYet) {
    config.setting = freezing();
    config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
    const std::vector<std::int64_t> all = handles(100, 105);
    for (const std::int64_t hwnd : all) add_window(hwnd, 10);
    trigger_hide(context, TriggerSource::Hotkey);
    ASSERT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}}));

    desktop.freeze(10);  // the other tool's suspension
    show_all(context, TriggerSource::Hotkey);
    events.clear();
    trigger_hide(context, TriggerSource::Hotkey);
    EXPECT_TRUE(std::ranges::none_of(events, [](const std::string& e) { return e.starts_with("Freeze"); }))
        << "frozen with a show of its windows still to land";
    EXPECT_EQ(state.held.frozen, (std::vector<ProcRecord>{{10, 1010}}));
    EXPECT_TRUE(recovery_file()->frozen.empty());

    // Both land at once, between two looks: seen as no change, they count
    // as landed once the windows have stayed as they will be for the settle
    // time; the freeze follows then.
    desktop.thaw(10);
    events.clear();
    bool applied = false;
    for (auto waited = 0s; waited <= kCommandsSettleTime + 1s && !applied; waited += 1s) {
        desktop.pause(1s);
        applied = settle_held_effects(context);
    }
    EXPECT_TRUE(applied);
    EXPECT_THAT(events, ::testing::ElementsAre("Mute 10", "EfficiencyOn 10", "Settle", "Freeze 10"));
    for (const std::int64_t hwnd : all) EXPECT_FALSE(desktop[hwnd].visible) << hwnd;
}

// The effects worker hands a freeze back: its program showed a window when
// its turn came. The process leaves `frozen` and recovery.json (a crash now
// resumes nothing), is held like any other effect, and is sent again, the
// file first and with its trim, once no window of it shows. Only the last
// freeze sent for a process still frozen counts.
TEST_F(EngineTest, AFreezeHandedBackByTheWorkerIsHeldOutOfRecoveryJsonAndSentAgain) {
    config.setting = freezing();
    config.setting.mute_after_hide = false;
    config.setting.efficiency_after_hide = false;
    config.setting.trim_memory_after_freeze = true;
    add_window(100, 10);
    hide({100});
    ASSERT_EQ(sink.jobs.size(), 3u);  // Settle, Freeze, Trim
    const auto first = std::get<effect::Freeze>(sink.jobs[1]);
    ASSERT_NE(first.ticket, 0u);
    ASSERT_EQ(recovery_file()->frozen, (std::vector<ProcRecord>{{10, 1010}}));

    EXPECT_FALSE(take_back_freeze(state, {10, first.ticket + 1})) << "not the freeze last sent";
    EXPECT_FALSE(take_back_freeze(state, {11, first.ticket})) << "another process";
    EXPECT_EQ(state.frozen, (std::vector<ProcRecord>{{10, 1010}}));

    add_window(150, 10, "a window of its own");
    EXPECT_TRUE(take_back_freeze(state, {10, first.ticket}));
    update_recovery_file(context);
    EXPECT_TRUE(state.frozen.empty());
    EXPECT_EQ(state.held.frozen, (std::vector<ProcRecord>{{10, 1010}}));
    EXPECT_TRUE(recovery_file()->frozen.empty());
    EXPECT_EQ(recovery_file()->hidden.size(), 1u);
    EXPECT_FALSE(take_back_freeze(state, {10, first.ticket})) << "handed back twice";

    events.clear();
    for (int tick = 0; tick < 5; ++tick) {
        desktop.pause(200ms);
        settle_held_effects(context);
    }
    EXPECT_TRUE(events.empty()) << "sent again with its window on screen: " << events.front();
    desktop.close(150);
    std::optional<Snapshot> file_at_freeze;
    sink.before_send = [&](const EffectJob& job) {
        if (std::holds_alternative<effect::Freeze>(job)) file_at_freeze = recovery_file();
    };
    sink.jobs.clear();
    EXPECT_TRUE(settle_held_effects(context));
    EXPECT_THAT(events, ::testing::ElementsAre("Settle", "Freeze 10", "Trim 10"));
    ASSERT_TRUE(file_at_freeze);
    EXPECT_EQ(file_at_freeze->frozen, (std::vector<ProcRecord>{{10, 1010}}));
    const auto again = std::get<effect::Freeze>(sink.jobs[1]);
    EXPECT_NE(again.ticket, first.ticket);
    EXPECT_FALSE(take_back_freeze(state, {10, first.ticket})) << "the first freeze's ticket no longer counts";

    // Handed back after a show took everything back: nothing to hold.
    show_all(context, TriggerSource::Hotkey);
    EXPECT_FALSE(take_back_freeze(state, {10, again.ticket}));
    EXPECT_TRUE(state.held.empty());
}

// After a look that finds nothing changed, the next comes later, up to a
// bound that is shorter while effects wait; something changed, or something
// new to follow, brings the next look soon again.
TEST(FollowUpPace, LooksGrowSparserWhileNothingChangesUpToABound) {
    FollowUpPace pace;
    EXPECT_EQ(pace.interval(), FollowUpPace::kFirst);
    std::chrono::milliseconds last{};
    for (int look = 0; look < 20; ++look) {
        const auto next = pace.after_look(false, false);
        EXPECT_GE(next, last);
        last = next;
    }
    EXPECT_EQ(last, FollowUpPace::kLongest);
    EXPECT_EQ(pace.after_look(false, true), FollowUpPace::kLongestWhileHeld) << "effects wait again";
    EXPECT_EQ(pace.after_look(true, false), FollowUpPace::kFirst);
    pace.after_look(false, false);
    pace.restart();
    EXPECT_EQ(pace.interval(), FollowUpPace::kFirst);
}

}  // namespace
}  // namespace veilmark::testing
