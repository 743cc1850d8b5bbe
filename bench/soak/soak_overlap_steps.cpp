// The steps that cut into core's waits: core killed in the middle of a hide
// of the slow helper and started again, and the end of the session asked
// while the slow helper's windows are still coming back.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "soak_invariants.hpp"
#include "soak_pipe.hpp"
#include "soak_sequence.hpp"
#include "soak_steady.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

constexpr auto kReplyLimit = 20s;
constexpr auto kWindowsLimit = 150s;  // 200 windows at 120 ms, on a busy machine
constexpr auto kExitLimit = 60s;

std::string handle_text(HWND window) {
    return std::to_string(static_cast<long long>(reinterpret_cast<std::intptr_t>(window)));
}

constexpr auto kStall = 20s;
// How long the slow helper's windows must stay as wanted before they count
// as there: all of them can show for a moment between core's commands still
// queued in the program (shows, then the hides of a later hide behind them),
// and the program takes at most 120 ms a window, so a queued command changes
// the count well within this.
constexpr auto kSteady = 1s;

}  // namespace

bool Sequence::wait_for_windows(const testing::BusyWindows& busy, bool (testing::BusyWindows::*done)() const) {
    std::size_t last = busy.visible_count();
    auto changed_at = Clock::now();
    SteadyFor steady(kSteady);
    return wait_for(
               [&] {
                   const bool as_wanted = (busy.*done)();
                   if (steady.held(as_wanted)) return true;
                   if (as_wanted) return false;
                   const std::size_t now = busy.visible_count();
                   if (now != last) {
                       last = now;
                       changed_at = Clock::now();
                   }
                   return Clock::now() - changed_at > kStall;
               },
               kWindowsLimit) &&
           (busy.*done)();
}

std::optional<Failure> Sequence::bring_to(Helper& helper, bool shown, bool& reached) {
    using Check = bool (testing::BusyWindows::*)() const;
    const testing::BusyWindows& busy = *helper.busy;
    const Check wanted = shown ? &testing::BusyWindows::all_visible : &testing::BusyWindows::none_visible;
    reached = (busy.*wanted)() && wait_for_windows(busy, wanted);
    if (reached) return std::nullopt;
    if (shown) {
        // A show must bring every window back: one that stays hidden is a
        // failure (invariant 4), not a step to skip.
        if (auto failure = command(R"({"cmd":"show"})")) return failure;
        tell_all(Told::Shown);
        if (auto failure = check_show_landed("the show that readies " + current_)) return failure;
        reached = true;
        return std::nullopt;
    }
    // Asked once; a hide that leaves some on screen is asked once more
    // after a show (checked as every show is).
    for (const bool show : {false, true, false}) {
        if (reached) return std::nullopt;
        if (auto failure = command(show ? R"({"cmd":"show"})" : R"({"cmd":"hide"})")) return failure;
        tell_all(show ? Told::Shown : Told::Hidden);
        if (show) {
            if (auto failure = check_show_landed("the show between two hides that ready " + current_))
                return failure;
            continue;
        }
        reached = wait_for_windows(busy, &testing::BusyWindows::none_visible);
        if (auto failure = sampler_failure()) return failure;
    }
    if (reached) return std::nullopt;
    skip_as_anomaly("the " + helper.plan.role + " helper's windows did not all go on hide, show, hide (" +
                    std::to_string(busy.visible_count()) + " of " + std::to_string(busy.windows().size()) +
                    " showing)");
    return std::nullopt;
}

std::optional<Failure> Sequence::slow_helper_at(bool shown, const testing::BusyWindows*& slow) {
    slow = nullptr;
    Helper* helper = living("slow");
    if (!helper) {
        skip("the slow helper is not running");
        return std::nullopt;
    }
    bool reached = false;
    if (auto failure = bring_to(*helper, shown, reached); failure || !reached) return failure;
    slow = helper->busy.get();
    return std::nullopt;
}

std::optional<Failure> Sequence::kill_in_hide_step(const Step& step) {
    // Its windows on screen first, so that the hide has all of them to do.
    const testing::BusyWindows* slow = nullptr;
    if (auto failure = slow_helper_at(true, slow); failure || !slow) return failure;
    const testing::BusyWindows& busy = *slow;
    const std::size_t all = busy.windows().size();
    std::size_t left = all;
    {
        CorePipe pipe(kReplyLimit);  // open until the kill
        if (!pipe.connected() || !pipe.send_line(R"({"cmd":"hide"})", 5s))
            return Failure{"core did not answer", "the pipe did not take the hide within 20 s"};
        // Killed once a random number of them has gone: early in core's wait
        // for them, late in it, or after it, while the rest still go.
        const std::size_t target = std::uniform_int_distribution<std::size_t>(1, all - 1)(choices_);
        wait_for([&] { return all - (left = busy.visible_count()) >= target; }, 90s);
        if (auto failure = sampler_failure()) return failure;
        left = busy.visible_count();
        core_.kill();
    }
    if (left > 0 && left < all)
        ++summary_.kills_in_hide;
    else
        ++summary_.kills_after_hide;
    note("killed with " + std::to_string(left) + " of " + std::to_string(all) + " slow windows showing");
    tell_all(Told::Unknown);  // some hidden, some not, some still going
    if (!step.value.empty()) {
        settings_.scope = step.value;
        folder_.write_config(settings_, images());
        note("scope now " + step.value);
    }
    return start_core_again("after the kill");
}

std::optional<Failure> Sequence::session_end_step(const Step& step) {
    // Its windows hidden first, so that the restore has all of them to bring back.
    const testing::BusyWindows* slow = nullptr;
    if (auto failure = slow_helper_at(false, slow); failure || !slow) return failure;
    const testing::BusyWindows& busy = *slow;
    const std::size_t all = busy.windows().size();
    // Open until the reply, and not longer: core serves one connection at a time.
    std::optional<CorePipe> pipe(std::in_place, kReplyLimit);
    std::string line = R"({"cmd":"show"})";
    if (step.by_release) {
        std::vector<HWND> windows = busy.windows();
        std::shuffle(windows.begin(), windows.end(), choices_);
        const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 3)(choices_);
        line = R"({"cmd":"release_windows","hwnds":[)";
        for (std::size_t i = 0; i < std::min(count, windows.size()); ++i)
            line += (i ? "," : "") + handle_text(windows[i]);
        line += "]}";
    }
    if (!pipe->connected() || !pipe->send_line(line, 5s))
        return Failure{"core did not answer", "the pipe did not take " + line + " within 20 s"};
    if (!wait_for([&] { return busy.visible_count() > 0; }, 60s)) {
        if (auto failure = sampler_failure()) return failure;
        // The slow helper's windows had all gone and stayed so: nothing of
        // core's was left on its way to them, so the first show lands
        // within 120 ms of core's command.
        const bool ran = busy.beating(3s);
        return Failure{"invariant 4: a show left windows hidden",
                       "none of the slow helper's " + std::to_string(all) + " windows came back within 60 s of " +
                           line + "; its program " + (ran ? "runs" : "does not run (suspended)")};
    }
    const std::size_t back = busy.visible_count();
    const bool inside = back < all;
    // The command's reply comes while the question is handled, which may
    // take a while (core waits for the windows on their way back); read as
    // it comes, since core does not keep an answered connection open long.
    std::optional<std::string> reply;
    std::thread reader([&] { reply = pipe->read_line(kReplyLimit); });
    DWORD_PTR answer = 0;
    const bool answered = core_.send_message(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, kMessageLimit, answer);
    std::optional<Failure> at_return;
    if (answered) at_return = check_session_return(helpers_, folder_);
    reader.join();
    if (!answered) return Failure{"core did not answer", "WM_QUERYENDSESSION not answered within 30 s"};
    ++summary_.session_checks;
    if (auto failure = std::move(at_return)) {
        failure->details += "\n(the question came with " + std::to_string(back) + " of " + std::to_string(all) +
                            " slow windows back; core answered " + std::to_string(answer) + ")";
        return failure;
    }
    if (inside)
        ++summary_.session_ends_in_restore;
    else
        ++summary_.session_ends_after_restore;
    note("asked with " + std::to_string(back) + " of " + std::to_string(all) + " slow windows back");
    pipe.reset();
    if (!reply) return Failure{"core did not answer", "no reply to " + line + " within 20 s of the session question"};
    if (*reply != R"({"type":"ok"})") note("reply " + *reply);

    if (!core_.send_message(WM_ENDSESSION, step.cancel ? FALSE : TRUE, ENDSESSION_LOGOFF, kMessageLimit, answer))
        return Failure{"core did not answer", "WM_ENDSESSION not answered within 30 s"};
    const std::string what =
        "invariant 2: after the end of the session was " + std::string(step.cancel ? "cancelled" : "ended");
    if (!step.cancel) {
        const std::optional<DWORD> code = core_.wait(kExitLimit);
        if (!code) return Failure{what, "core still ran 60 s after WM_ENDSESSION"};
        if (*code != 0) return Failure{what, "core's exit code was " + std::to_string(*code)};
    } else {
        ++summary_.session_ends_cancelled;
    }
    // The slow windows' restores are on their way; every one lands.
    if (auto failure = check_windows_back(helpers_, kWindowsLimit, what)) return failure;
    tell_all(Told::Shown);
    if (!step.cancel) {
        if (std::filesystem::exists(folder_.file("recovery.json")))
            return Failure{what, "recovery.json left after core's exit"};
        return start_core_again("after the end of the session");
    }
    // Cancelled: core runs on and answers.
    if (const auto state = pipe_request(R"({"cmd":"get_state"})", kReplyLimit); !state)
        return Failure{"core did not answer",
                       "no reply to get_state within 20 s after the cancelled end of the session"};
    return std::nullopt;
}

}  // namespace veilmark::soak
