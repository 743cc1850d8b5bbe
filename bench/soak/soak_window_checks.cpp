// The checks of where the helpers' windows end up once nothing of core's
// is on its way to them any more: after a show (invariant 4) and before a
// helper is closed or killed (invariant 5).
#include <algorithm>
#include <cstdint>

#include "soak_sequence.hpp"
#include "soak_steady.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

// The wait passed to wait_for is 5 s longer than this limit, so settle's own deadline check is
// what ends a slow settle.
constexpr auto kSettleLimit = 150s;  // 200 windows at 120 ms, on a busy machine
// A helper whose count of visible windows has not changed for this long,
// outside a hang, has no command of core's left in its queue: the slowest
// one carries out a command in 120 ms.
constexpr auto kStill = 20s;
// How long the windows must stay as wanted: all of them can be so for a
// moment between core's commands still queued in a slow helper.
constexpr auto kSteady = 1s;
// The span given to not_beating; the failure texts report it as "3 s".
constexpr auto kBeatWithin = 3s;
// handles_of prints at most this many handles. For example, 10 off windows print as eight handles,
// then ",... (10)".
constexpr std::size_t kHandlesShown = 8;

// Windows recorded as hidden by the helper's own program; a show goal ignores them.
bool self_hidden(const Helper& helper, HWND window) {
    return std::ranges::find(helper.self_hidden, window) != helper.self_hidden.end();
}

// The windows the goal looks at: for "shown" every window of the process
// (the extra one too) but those its program hid itself, for "hidden" the
// numbered ones (an extra window opened after a hide is not core's to hide).
std::vector<HWND> goal_windows(const Helper& helper, bool shown) {
    std::vector<HWND> windows = shown ? helper.busy->process_windows() : helper.busy->windows();
    if (shown) std::erase_if(windows, [&](HWND window) { return self_hidden(helper, window); });
    return windows;
}

std::string handles_of(const std::vector<HWND>& windows) {
    std::string list;
    for (std::size_t i = 0; i < windows.size() && i < kHandlesShown; ++i)
        list += (list.empty() ? "" : ",") + std::to_string(reinterpret_cast<std::intptr_t>(windows[i]));
    if (windows.size() > kHandlesShown) list += ",... (" + std::to_string(windows.size()) + ")";
    return list;
}

// Per-goal watch state. Visible starts at SIZE_MAX, so the first look always counts as a change
// and stamps changed_at. beat_at_change keeps the heartbeat count at the last change, so the
// report can tell whether the program ran since.
struct GoalWatch {
    std::size_t visible = SIZE_MAX;
    Clock::time_point changed_at{};
    LONG beat_at_change = 0;
};

}  // namespace

// Each poll notes ended helpers and hangs, then counts the visible goal windows of each live
// helper. A change in that count, or a hang, restarts the goal's stillness clock. The wait ends in
// one of three ways: all goals are as wanted for kSteady without a break, every goal not as wanted
// has been still for kStill, or the deadline passes. The windows are then counted again to build
// the report.
Sequence::Settled Sequence::settle(const std::vector<WindowGoal>& goals) {
    std::vector<GoalWatch> watch(goals.size());
    SteadyFor steady(kSteady);
    const auto deadline = Clock::now() + kSettleLimit;
    bool stuck = false;
    wait_for(
        [&] {
            helpers_.notice_ended();
            helpers_.follow_hangs();
            const auto now = Clock::now();
            bool all = true;
            bool all_stuck = true;
            for (std::size_t i = 0; i < goals.size(); ++i) {
                const Helper& helper = *goals[i].helper;
                // A helper that has ended is skipped here and in the report, so its goal counts as
                // reached.
                if (!helper.alive) continue;
                const std::vector<HWND> windows = goal_windows(helper, goals[i].shown);
                const auto visible = static_cast<std::size_t>(
                    std::ranges::count_if(windows, [](HWND w) { return IsWindowVisible(w) != FALSE; }));
                GoalWatch& w = watch[i];
                // Resetting on every poll during a hang keeps a hanging helper from ever counting
                // as stuck.
                if (visible != w.visible || helper.hanging()) {
                    w.visible = visible;
                    w.changed_at = now;
                    w.beat_at_change = helper.busy->heartbeat_count();
                }
                // An empty window list counts as wanted for both goals.
                const bool as_wanted = goals[i].shown ? visible == windows.size() : visible == 0;
                if (as_wanted) continue;
                all = false;
                if (now - w.changed_at < kStill) all_stuck = false;
            }
            // A single poll with any goal off resets the steady clock. So windows that are all
            // shown for 0.4 s and then briefly flip must start their 1 s again.
            if (steady.held(all)) return true;
            // Stuck needs at least one goal off and every off goal unchanged for 20 s.
            stuck = !all && all_stuck;
            return stuck || now >= deadline;
        },
        kSettleLimit + 5s);
    Settled result;
    std::string figures;
    for (std::size_t i = 0; i < goals.size(); ++i) {
        const Helper& helper = *goals[i].helper;
        if (!helper.alive) continue;
        const std::vector<HWND> windows = goal_windows(helper, goals[i].shown);
        std::vector<HWND> off;  // not as wanted
        for (HWND window : windows)
            if ((IsWindowVisible(window) != FALSE) != goals[i].shown) off.push_back(window);
        if (off.empty()) continue;
        const GoalWatch& w = watch[i];
        const auto still =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - w.changed_at).count();
        // If the heartbeat moved since the last change, the helper's program was running. An
        // unmoved heartbeat is reported as standing still.
        const bool ran = helper.busy->heartbeat_count() != w.beat_at_change;
        figures += std::string(figures.empty() ? "" : "\n") + "the " + helper.plan.role + " helper (pid " +
                   std::to_string(helper.busy->pid()) + ") shows " +
                   std::to_string(goals[i].shown ? windows.size() - off.size() : off.size()) + " of " +
                   std::to_string(windows.size()) + " windows, unchanged for " + std::to_string(still) +
                   " s; its program " + (ran ? "ran meanwhile" : "stood still (suspended) meanwhile") +
                   (helper.hanging() ? ", in its hang" : "") + (goals[i].shown ? "; hidden: " : "; showing: ") +
                   handles_of(off);
    }
    // A sampler failure makes the result fail even with no off windows. In that case the figures
    // read "(sampler failure)".
    result.reached = figures.empty() && !sampler_failure();
    result.figures = figures.empty() ? "(sampler failure)" : figures;
    // The note is added only when the wait did not end as stuck.
    if (!stuck && !figures.empty()) result.figures += "\n(still not there after 150 s)";
    return result;
}

// Goals are the live helpers not asked to quit and with held_outside_at_beat unset, all expected
// shown. A sampler failure is returned before the window result. When core holds nothing hidden,
// the same helpers must also have beaten within 3 s.
std::optional<Failure> Sequence::check_show_landed(const std::string& after) {
    std::vector<WindowGoal> goals;
    helpers_.notice_ended();
    for (Helper& helper : helpers_.helpers())
        if (helper.alive && !helper.quit_asked && !helper.held_outside_at_beat) goals.push_back({&helper, true});
    const auto start = Clock::now();
    const Settled settled = settle(goals);
    if (auto failure = sampler_failure()) return failure;
    ++summary_.show_checks;
    const std::string what = "invariant 4: a show left windows hidden";
    if (!settled.reached)
        return Failure{what, after + ":\n" + settled.figures + "\n(core was started again " +
                                 std::to_string(restarts_) + " time(s) in this sequence)"};
    const std::optional<bool> holds = core_holds_hidden();
    if (!holds) return Failure{"core did not answer", "no answer to get_state for 60 s, " + after};
    if (!*holds) {
        // Nothing hidden, so nothing may stay frozen.
        std::vector<Beat> beats;
        for (const Helper& helper : helpers_.helpers())
            if (helper.alive && !helper.quit_asked && !helper.held_outside_at_beat) add_beats(beats, helper, true);
        const std::vector<std::string> still = not_beating(beats, kBeatWithin);
        if (!still.empty())
            return Failure{"invariant 4: a show left a process suspended",
                           after + ": core holds nothing hidden, and these did not run for 3 s: " + listed(still)};
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Milliseconds are printed as seconds and tenths: 2345 ms prints "2.3 s".
    note("all back in " + std::to_string(took / 1000) + "." + std::to_string(took % 1000 / 100) + " s");
    return std::nullopt;
}

std::optional<Failure> Sequence::maybe_check_show(const std::string& after) {
    // Half of the calls skip the check. The draw comes from choices_, so which ones are skipped
    // follows that generator.
    if (std::uniform_int_distribution<int>(0, 1)(choices_) == 0) return std::nullopt;
    return check_show_landed(after);
}

// If core holds nothing hidden, the goal is shown. Otherwise the goal is whatever core was last
// told for this role, and Unknown skips the window check. Afterwards a live helper must be
// beating, unless it shows no windows while core holds some hidden.
std::optional<Failure> Sequence::check_helper_before_end(Helper& helper, bool killed) {
    const std::string what = "invariant 5: the " + helper.plan.role + " helper before it was " +
                             (killed ? "killed" : "told to end");
    const std::optional<bool> holds = core_holds_hidden();
    if (!holds) return Failure{"core did not answer", "no answer to get_state for 60 s, before " + current_};
    ++summary_.helper_end_checks;
    const Told told = *holds ? told_[helper.plan.role] : Told::Shown;
    if (told != Told::Unknown) {
        const Settled settled = settle({{&helper, told == Told::Shown}});
        if (auto failure = sampler_failure()) return failure;
        if (!settled.reached) {
            const std::string why = !*holds ? "core holds nothing hidden"
                                    : told == Told::Shown ? "core was last told to show its windows"
                                                          : "core was last told to hide its windows";
            return Failure{what, why + ":\n" + settled.figures};
        }
    }
    if (!helper.alive) return std::nullopt;
    const WindowTally t = tally(helper);
    // Hidden windows while core holds something hidden may mean the helper is frozen, so a missing
    // heartbeat is not checked.
    if (t.visible == 0 && *holds) return std::nullopt;  // may be frozen with its windows hidden
    std::vector<Beat> beats;
    add_beats(beats, helper, !*holds);
    const std::vector<std::string> still = not_beating(beats, kBeatWithin);
    if (still.empty()) return std::nullopt;
    return Failure{what, "suspended (no heartbeat for 3 s): " + listed(still) + " while it shows " +
                             std::to_string(t.visible) + " of " + std::to_string(t.total) + " windows" +
                             (*holds ? "" : " and core holds nothing hidden")};
}

// Each change of the count restarts a 300 ms quiet span. The count is returned once it has stood
// for that span, or nothing if it kept moving until limit.
std::optional<LONG> Sequence::standing_heartbeat(const testing::BusyWindows& busy, std::chrono::milliseconds limit) {
    LONG last = busy.heartbeat_count();
    auto since = Clock::now();
    const bool stood = wait_for(
        [&] {
            const LONG now = busy.heartbeat_count();
            if (now != last) {
                last = now;
                since = Clock::now();
                return false;
            }
            return Clock::now() - since >= 300ms;
        },
        limit);
    return stood ? std::optional<LONG>(last) : std::nullopt;
}

}  // namespace veilmark::soak
