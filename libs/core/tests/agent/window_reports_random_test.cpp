// Random runs of the hiding engine with the system's reports of its
// windows: hides, shows, programs that fight or toggle their windows and
// change their pace, interleaved at random. A test of its own: each run
// writes the recovery file some dozens of times, which takes a while under
// Wine on a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reported_changes.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::ReportedChanges;

// How a run's world behaves besides its random steps.
struct Variant {
    // The reports are dated by a 16 ms tick as the agent dates the
    // system's, each question about a window takes 10 to 30 ms, and
    // programs also toggle their windows right after core's hide has landed
    // (never while core's commands to them are queued).
    bool busy = false;
    // The agent handles the reports up to this late (a hotkey pressed while
    // a hide waits for slow windows is handled ahead of them).
    std::chrono::milliseconds late{20};
    // Programs also take 2.5 s a message, or hang (busy with one message of
    // their own, doing nothing else) until they are woken at the end.
    bool hanging = false;
};

class RandomRuns : public ReportedChanges, public ::testing::WithParamInterface<unsigned> {
protected:
    void run(Variant variant);
};

// Hides and shows in any order, given to two programs whose time for each
// message changes between none and longer than a hide waits, and which now
// and then show a window again the moment it is hidden; the agent handles
// the system's reports between its commands, all but those of the last
// moment, and looks now and then. However they interleave, once the
// programs have carried out every command: no window is hidden without a
// record, none shows with one, nothing is counted on its way, and a show
// brings every window back.
TEST_P(RandomRuns, EveryWindowEndsAsCoreLeftIt) { run({}); }

// The same on a busy machine, with reports as coarse as the system's: a
// report within a tick of core's command cannot tell whether it was before
// it or its landing, and a look's questions outlast changes. What stays
// unclear keeps the record; a window left shown against core's hide is let
// go once its program has answered for the settle time.
TEST_P(RandomRuns, AlsoWithReportsDatedByATickSlowQuestionsAndTogglingPrograms) { run({.busy = true}); }

// The same again with the reports handled up to 3 s late, after later
// commands, and programs that take 2.5 s a message or hang past the settle
// time: a report is placed against every command given before it is
// handled, and a hung program's commands are never taken as landed.
TEST_P(RandomRuns, AlsoWithReportsHandledLateAndHungPrograms) {
    run({.busy = true, .late = 3000ms, .hanging = true});
}

void RandomRuns::run(Variant variant) {
    const bool busy = variant.busy;
    std::mt19937 random(GetParam());
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto handle_all_but_the_last_moment = [&] {
        handle_reports(desktop.now() - std::chrono::milliseconds(pick(static_cast<int>(variant.late.count()))));
    };
    auto carry_out_everything = [&] {
        for (const std::uint32_t pid : {10u, 11u}) {
            if (!desktop.hung(pid)) continue;
            desktop.set_delay(pid, 1ms);
            desktop.wake(pid);
        }
        for (int tick = 0; tick < 5000 && desktop.commands_queued(); ++tick) follow_up(200ms);
        follow_up(5s);
        // A window left shown against core's hide is let go after the settle
        // time (or, where no history settles it, after kLongestUnsettled),
        // with a show behind the hide that settles after as long again, and
        // whatever the window did meanwhile by a third.
        testing::follow_up_at_its_pace(desktop, config, context,
                                       2 * kLongestUnsettled + 3 * kCommandsSettleTime + 5s);
    };
    config.setting.minimize_before_hide = pick(2) == 0;
    config.process_rules.push_back(ProcessRule{.process = "p11.exe", .by_name = true});
    const std::vector<std::int64_t> all = {100, 101, 102, 110, 111};
    for (const std::int64_t hwnd : all)
        if (hwnd != 100) add_window(hwnd, hwnd < 110 ? 10 : 11);
    constexpr std::chrono::milliseconds kPaces[] = {0ms, 1ms, 8ms, 15ms, 30ms, 100ms, 700ms};
    for (const std::uint32_t pid : {10u, 11u}) desktop.set_delay(pid, kPaces[pick(7)]);
    if (busy) {
        desktop.report_tick = 16ms;
        desktop.tick_phase = std::chrono::milliseconds(pick(16));
        desktop.query_cost = std::chrono::milliseconds(10 + pick(21));
    }

    std::string steps;
    for (int step = 0; step < 25; ++step) {
        handle_all_but_the_last_moment();
        switch (pick(variant.hanging ? 6 : busy ? 5 : 4)) {
            case 0:
                steps += "hide ";
                trigger_hide(context, TriggerSource::Hotkey);
                break;
            case 1:
                steps += "show ";
                show_all(context, TriggerSource::Hotkey);
                break;
            case 2: {
                const std::int64_t hwnd = all[static_cast<std::size_t>(pick(5))];
                const int times = 1 + pick(2);
                steps += "fight:" + std::to_string(hwnd) + "x" + std::to_string(times) + " ";
                desktop.fight_hides(hwnd, times);
                break;
            }
            case 4: {
                const std::int64_t hwnd = all[static_cast<std::size_t>(pick(5))];
                const int times = 1 + pick(2);
                const auto shown_after = std::chrono::milliseconds(pick(10));
                const auto toggle_after = std::chrono::milliseconds(pick(10));
                steps += "toggle:" + std::to_string(hwnd) + "x" + std::to_string(times) + "+" +
                         std::to_string(shown_after.count()) + "+" + std::to_string(toggle_after.count()) + "ms ";
                desktop.toggle_after_hides(hwnd, times, shown_after, toggle_after);
                break;
            }
            case 5:
                // Past the settle time, the agent following meanwhile.
                steps += "wait:61s ";
                for (int second = 0; second < 61; second += 2) {
                    desktop.pause(2s);
                    handle_all_but_the_last_moment();
                    testing::follow_up_once(context);
                }
                break;
            default: {
                const std::uint32_t pid = 10 + static_cast<std::uint32_t>(pick(2));
                const int choice = pick(variant.hanging ? 9 : 7);
                if (choice == 8) {
                    steps += "pace:" + std::to_string(pid) + "=hung ";
                    desktop.hang(pid);
                    break;
                }
                const auto pace = choice == 7 ? std::chrono::milliseconds(2500ms) : kPaces[choice];
                steps += "pace:" + std::to_string(pid) + "=" + std::to_string(pace.count()) + "ms ";
                desktop.set_delay(pid, pace);
                if (desktop.hung(pid)) desktop.wake(pid);
                break;
            }
        }
        for (int pause = pick(4); pause > 0; --pause) {
            desktop.pause(std::chrono::milliseconds(pick(300)));
            handle_all_but_the_last_moment();
            if (pick(3) == 0) testing::follow_up_once(context);
        }
    }
    SCOPED_TRACE(steps);
    carry_out_everything();
    for (const std::int64_t hwnd : all) {
        const bool held = std::ranges::any_of(
            state.hidden, [&](const Target& t) { return t.hwnd == hwnd && t.restore != RestoreMode::Skip; });
        if (!desktop[hwnd].visible) {
            EXPECT_TRUE(held) << hwnd << " hidden with no record";
        } else if (held) {
            EXPECT_TRUE(desktop[hwnd].minimized) << hwnd << " on screen with a record";
        }
    }
    EXPECT_TRUE(state.on_their_way.empty()) << state.on_their_way.size() << " window(s) still counted on their way";

    show_all(context, TriggerSource::Hotkey);
    carry_out_everything();
    for (const std::int64_t hwnd : all) EXPECT_TRUE(desktop[hwnd].visible) << hwnd << " not brought back";
}

// 200 seeds, or VEILMARK_RANDOM_SEEDS for longer runs by hand.
unsigned seeds() {
    const char* text = std::getenv("VEILMARK_RANDOM_SEEDS");
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 200u;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRuns, ::testing::Range(0u, seeds()));

}  // namespace
}  // namespace veilmark
