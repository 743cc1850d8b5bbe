/*
 * Checks invariants 2 and 3 by reading each helper's window tally, the program folder's
 * recovery.json and the heartbeats. It returns a Failure for the first broken one, or nothing.
 * check_session_return looks once at the answer, and on failure waits up to 5 s to report how late
 * the windows were. check_windows_back polls every 100 ms until every living helper's windows stay
 * shown. check_after_quit checks the recovery file, then the windows, then the heartbeats.
 */
#include "soak_invariants.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "soak_steady.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

// Each counter must advance by 3 within this time.
constexpr auto kBeatWithin = 3s;
constexpr auto kWindowsBackLimit = 150s;
// Every window must stay back this long: all of them can show for a moment
// while later commands of core's are still queued in a slow helper.
constexpr auto kBackSteady = 1s;

// Cut to 400 characters plus "..." so the failure text stays short.
std::string recovery_excerpt(const ProgramFolder& folder) {
    std::string text = testing::read_file_text(folder.file("recovery.json"));
    if (text.size() > 400) text = text.substr(0, 400) + "...";
    return text;
}

std::optional<Failure> beats_fail(HelperSet& helpers, const std::string& what) {
    const std::vector<std::string> still = not_beating(living_beats(helpers), kBeatWithin);
    if (still.empty()) return std::nullopt;
    return Failure{what, "suspended (no heartbeat for 3 s): " + listed(still)};
}

std::string helper_figures(const Helper& helper, const WindowTally& t) {
    return helper.plan.role + " shows " + std::to_string(t.visible) + " of " + std::to_string(t.total) + " windows" +
           (helper.hanging() ? " (in its hang)" : "") + (helper.quit_asked ? " (told to end)" : "");
}

}  // namespace

std::optional<Failure> check_session_return(HelperSet& helpers, const ProgramFolder& folder) {
    const std::string what = "invariant 2: at the answer to the end of the session";
    const auto answered = Clock::now();
    std::string hidden;
    std::vector<const Helper*> late;
    helpers.notice_ended();
    // Called first so that hanging() counts a hang the helper has just taken.
    helpers.follow_hangs();
    for (const Helper& helper : helpers.helpers()) {
        // Dead, quitting, slow and hanging helpers are skipped because their restores may still be
        // arriving.
        if (!helper.alive || helper.quit_asked || helper.plan.role == "slow" || helper.hanging()) continue;
        if (const WindowTally t = tally(helper); !t.all_visible()) {
            hidden += (hidden.empty() ? "" : "; ") + helper_figures(helper, t);
            late.push_back(&helper);
        }
    }
    // The recovery file is checked even when every window shows. Both problems are reported
    // together.
    const bool recovery_left = std::filesystem::exists(folder.file("recovery.json"));
    if (!hidden.empty() || recovery_left) {
        std::string details;
        if (!hidden.empty()) {
            // How late they were: told apart from windows that never come.
            const bool back = testing::wait_until(
                [&] { return std::ranges::all_of(late, [](const Helper* h) { return tally(*h).all_visible(); }); }, 5s);
            // Measured from the answer, so it includes the time spent tallying.
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered);
            details += "windows still hidden at the answer: " + hidden +
                       (back ? " (all shown " + std::to_string(after.count()) + " ms after the answer)"
                             : " (still hidden 5 s after the answer)");
        }
        if (recovery_left)
            details +=
                std::string(details.empty() ? "" : "\n") + "recovery.json still there: " + recovery_excerpt(folder);
        return Failure{what, details};
    }
    // Heartbeats are only checked once the windows and the file pass.
    return beats_fail(helpers, what);
}

std::optional<Failure> check_windows_back(HelperSet& helpers, std::chrono::milliseconds limit,
                                          const std::string& what) {
    const auto deadline = Clock::now() + limit;
    SteadyFor all_back(kBackSteady);
    for (;;) {
        helpers.notice_ended();
        std::string missing;
        for (const Helper& helper : helpers.helpers()) {
            if (!helper.alive) continue;
            // A helper told to end must have ended; one still running was
            // left unable to (frozen), or its windows must be back.
            if (const WindowTally t = tally(helper); helper.quit_asked || !t.all_visible())
                missing += (missing.empty() ? "" : "; ") + helper_figures(helper, t);
        }
        // Success needs SteadyFor to report that nothing was missing for kBackSteady.
        if (all_back.held(missing.empty())) return std::nullopt;
        // Fails only when something is missing at the deadline; if all are back but not yet
        // steady, polling goes on. A limit of 150000 ms prints "after 150 s".
        if (Clock::now() >= deadline && !missing.empty())
            return Failure{what, "after " + std::to_string(limit.count() / 1000) + " s: " + missing};
        std::this_thread::sleep_for(100ms);
    }
}

std::optional<Failure> check_after_quit(HelperSet& helpers, const ProgramFolder& folder) {
    const std::string what = "invariant 3: after core quit at the end of the sequence";
    // The file is checked first; a quit core must have removed it.
    if (std::filesystem::exists(folder.file("recovery.json")))
        return Failure{what, "recovery.json still there: " + recovery_excerpt(folder)};
    if (auto failure = check_windows_back(helpers, kWindowsBackLimit, what)) return failure;
    return beats_fail(helpers, what);
}

}  // namespace veilmark::soak
