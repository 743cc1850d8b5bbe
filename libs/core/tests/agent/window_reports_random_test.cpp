// Random runs of the hiding engine with the system's reports of its
// windows: hides, shows, programs that fight or toggle their windows and
// change their pace, interleaved at random. A test of its own: each run
// writes the recovery file some dozens of times, which takes a while under
// Wine on a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "reported_changes.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::ReportedChanges;

class RandomRuns : public ReportedChanges, public ::testing::WithParamInterface<unsigned> {
protected:
    // One run; `busy`: the reports are dated by a 16 ms tick as the agent
    // dates the system's, each question about a window takes 10 to 30 ms,
    // and programs also toggle their windows right after core's hide has
    // landed (never while core's commands to them are queued).
    void run(bool busy);
};

// Hides and shows in any order, given to two programs whose time for each
// message changes between none and longer than a hide waits, and which now
// and then show a window again the moment it is hidden; the agent handles
// the system's reports between its commands, all but those of the last
// moment, and looks now and then. However they interleave, once the
// programs have carried out every command: no window is hidden without a
// record, none shows with one, nothing is counted on its way, and a show
// brings every window back.
TEST_P(RandomRuns, EveryWindowEndsAsCoreLeftIt) { run(false); }

// The same on a busy machine, with reports as coarse as the system's: a
// report within a tick of core's command cannot tell whether it was before
// it or its landing, and a look's questions outlast changes. What stays
// unclear keeps the record; a window left shown against core's hide is let
// go after the settle time, with a show behind that hide.
TEST_P(RandomRuns, AlsoWithReportsDatedByATickSlowQuestionsAndTogglingPrograms) { run(true); }

void RandomRuns::run(bool busy) {
    std::mt19937 random(GetParam());
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto handle_all_but_the_last_moment = [&] { handle_reports(desktop.now() - std::chrono::milliseconds(pick(20))); };
    auto carry_out_everything = [&] {
        for (int tick = 0; tick < 5000 && desktop.commands_queued(); ++tick) follow_up(200ms);
        // A window left shown against core's hide is let go after the settle
        // time, and the show that follows it is settled after another.
        follow_up(busy ? 2 * kCommandsSettleTime + 5s : 5s);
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
        switch (pick(busy ? 5 : 4)) {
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
            default: {
                const std::uint32_t pid = 10 + static_cast<std::uint32_t>(pick(2));
                const auto pace = kPaces[pick(7)];
                steps += "pace:" + std::to_string(pid) + "=" + std::to_string(pace.count()) + "ms ";
                desktop.set_delay(pid, pace);
                break;
            }
        }
        for (int pause = pick(4); pause > 0; --pause) {
            desktop.pause(std::chrono::milliseconds(pick(300)));
            handle_all_but_the_last_moment();
            if (pick(3) == 0) {
                state.on_their_way.look_at_all(desktop);
                let_go_of_windows_left_in_doubt(state, desktop);
                settle_held_effects(context);
            }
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

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRuns, ::testing::Range(0u, 200u));

}  // namespace
}  // namespace veilmark
