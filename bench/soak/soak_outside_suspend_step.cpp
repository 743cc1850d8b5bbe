// The step outside-suspend:<role>: another tool holds a helper suspended
// while core hides, shows and toggles, and now and then is killed and
// started again (then shows, or quits and is started again). Core's freezes
// and resumes add to and take from the system's suspend count, so core may
// never take it below the other tool's: while the tool holds it the
// helper's heartbeat must stay where it stood (invariant 7, watched by the
// sampler). Once the tool lets go the usual invariants apply again.
#include <optional>

#include "soak_outside_suspension.hpp"
#include "soak_pipe.hpp"
#include "soak_sequence.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

constexpr auto kReplyLimit = 20s;
constexpr auto kExitLimit = 60s;
constexpr auto kStandLimit = 5s;

int pick(std::mt19937_64& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

}  // namespace

std::optional<Failure> Sequence::kill_and_start_core() {
    core_.kill();
    ++summary_.kills_under_suspension;
    tell_all(Told::Unknown);
    return start_core_again("after the kill");
}

std::optional<Failure> Sequence::quit_and_start_core() {
    const std::string what = "core's quit while another tool held a helper suspended";
    if (auto failure = quit_core(what)) return failure;
    tell_all(Told::Shown);  // everything given back (the held helper's once it runs)
    return start_core_again("after the quit");
}

std::optional<Failure> Sequence::outside_suspend_step(const Step& step) {
    Helper* helper = living(step.role);
    if (!helper || helper->quit_asked) {
        skip("no such helper running");
        return std::nullopt;
    }
    const testing::BusyWindows& busy = *helper->busy;
    OutsideSuspension hold(busy.pid());
    if (!hold.held()) {
        skip("the helper could not be suspended");
        return std::nullopt;
    }
    // Whatever core has done to it, it stands still from here on.
    const std::optional<LONG> beat = standing_heartbeat(busy, kStandLimit);
    if (auto failure = sampler_failure()) return failure;
    if (!beat)
        return Failure{"invariant 7: the helper ran while another tool held it suspended",
                       "the " + helper->plan.role + " helper's heartbeat still moved 5 s after the suspend"};
    helpers_.hold_outside(*helper, *beat);
    ++summary_.outside_suspensions;

    // A few of core's actions while the tool holds it.
    std::string done;
    auto did = [&](const std::string& what) { done += (done.empty() ? "" : ", ") + what; };
    // A failure under the hold tells what core was doing.
    auto during = [&](std::optional<Failure> failure) {
        if (failure) {
            note("held through " + done);
            failure->details += "\n(the " + step.role + " helper held suspended by another tool through: " + done + ")";
        }
        return failure;
    };
    const int actions = pick(choices_, 2, 4);
    bool killed = false;
    for (int i = 0; i < actions; ++i) {
        const int roll = pick(choices_, 0, 9);
        if (roll >= 8 && !killed) {
            killed = true;
            did("kill");
            if (auto failure = kill_and_start_core()) return during(std::move(failure));
            const bool quit = pick(choices_, 0, 1) == 1;
            did(quit ? "quit and start" : "show");
            if (auto failure = quit ? quit_and_start_core() : command(R"({"cmd":"show"})"))
                return during(std::move(failure));
            if (!quit) tell_all(Told::Shown);
        } else {
            const char* name = roll < 3 ? "hide" : roll < 6 ? "show" : "toggle";
            did(name);
            if (auto failure = command(std::string(R"({"cmd":")") + name + "\"}")) return during(std::move(failure));
            if (auto told = tell_all_after(name, name); !told) return during(told.error());
        }
        if (auto failure = sampler_failure()) return during(std::move(failure));
        wait_for([] { return false; }, std::chrono::milliseconds(pick(choices_, 0, 800)));
        if (auto failure = sampler_failure()) return during(std::move(failure));
    }
    // Looked at once more as the hold ends (the sampler looks every 150 ms).
    if (const LONG now = busy.heartbeat_count(); now != *beat)
        return during(Failure{"invariant 7: the helper ran while another tool held it suspended",
                              "the " + helper->plan.role + " helper's heartbeat moved from " + std::to_string(*beat) +
                                  " to " + std::to_string(now)});
    helpers_.end_outside_hold(*helper);
    hold.release();
    note("held through " + done);

    // Let go: what core holds decides where its windows go.
    const std::optional<bool> holds = core_holds_hidden();
    if (!holds) return Failure{"core did not answer", "no answer to get_state for 60 s after the suspension"};
    // Core holds something hidden: its queued commands land now, and it
    // may freeze the helper again; as it was last told.
    if (*holds) return std::nullopt;
    tell_all(Told::Shown);
    return check_show_landed("once the other tool let the " + helper->plan.role + " helper go (" + done + ")");
}

}  // namespace veilmark::soak
