// One sequence of the soak: a fresh program folder and configuration, the
// helpers, core started, the steps one after another with the sampler
// watching, and the end (quit and the checks after it). Every wait in it
// has a bound; a broken invariant or core not answering ends it with the
// failure.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "soak_core.hpp"
#include "soak_helpers.hpp"
#include "soak_plan.hpp"
#include "soak_report.hpp"
#include "soak_sampler.hpp"
#include "soak_steps.hpp"

namespace veilmark::soak {

struct SequenceOutcome {
    std::optional<Failure> failure;
    std::string setup_error;  // the sequence could not be set up (not a finding)
    std::vector<Step> done;   // the steps run, the failing one last
    std::filesystem::path folder;
    std::string log_tail;  // core's last log lines, on a failure
};

class Sequence {
public:
    Sequence(const SequencePlan& plan, int number, const std::filesystem::path& parent, bool keep, Summary& summary);
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    SequenceOutcome run();

private:
    std::optional<Failure> execute(const Step& step);
    // The steps (soak_sequence_steps.cpp, soak_overlap_steps.cpp).
    std::optional<Failure> pipe_step(const char* command);
    std::optional<Failure> hotkey_step(WPARAM action);
    std::optional<Failure> release_step(const Step& step);
    std::optional<Failure> adopt_step(const Step& step);
    std::optional<Failure> reload_step(const Step& step);
    std::optional<Failure> helper_step(const Step& step);
    std::optional<Failure> kill_in_hide_step(const Step& step);
    std::optional<Failure> session_end_step(const Step& step);
    // soak_self_hide_step.cpp, soak_outside_suspend_step.cpp
    std::optional<Failure> self_hide_step(const Step& step);
    std::optional<Failure> outside_suspend_step(const Step& step);
    // Inside outside_suspend_step: core killed and started again, or asked
    // to quit (it must exit 0) and started again.
    std::optional<Failure> kill_and_start_core();
    std::optional<Failure> quit_and_start_core();

    // What core was last told about each helper's windows (by role): to
    // show them, to hide them, or nothing that says how all of them end up
    // (some adopted, core killed half way).
    enum class Told { Shown, Hidden, Unknown };
    void tell_all(Told told);
    // After a "hide", "show" or "toggle" given to core (`what` names it in a
    // failure): every helper noted as core was told. A toggle shows when
    // core held something hidden and hides otherwise, asked once the work
    // queued before it is done; the failure when core did not answer that.
    std::expected<Told, Failure> tell_all_after(std::string_view trigger, const std::string& what);
    // Whether core holds anything hidden (get_state, answered once the work
    // queued before it is done); none when it did not answer in 20 s.
    std::optional<bool> core_holds_hidden();

    // The window checks (soak_window_checks.cpp). A goal: a helper's
    // windows all shown (every window of its process but those its program
    // hid itself) or all hidden (its numbered windows).
    struct WindowGoal {
        Helper* helper;
        bool shown;
    };
    struct Settled {
        bool reached = false;
        std::string figures;  // when not: how far each helper got
    };
    // Waits until every goal holds and has held for a second. Not reached
    // when a helper stays otherwise with its count of visible windows
    // unchanged for 20 s outside a hang (nothing of core's is still on its
    // way to it: the slowest helper carries out one command in 120 ms), or
    // after 150 s in all.
    Settled settle(const std::vector<WindowGoal>& goals);
    // Invariant 4: after a show, every window of every helper (but one held
    // by another tool) comes back, and while core holds nothing hidden
    // every helper runs. `after` says which show.
    std::optional<Failure> check_show_landed(const std::string& after);
    // After a show step: in about half of them (from the seed), the show is
    // checked; in the others the next step lands on it while it is still
    // under way.
    std::optional<Failure> maybe_check_show(const std::string& after);
    // Invariant 5, before a helper is told to end or killed: its windows
    // are as core was last told (all shown while core holds nothing
    // hidden), and it runs if it shows a window or core holds nothing hidden.
    std::optional<Failure> check_helper_before_end(Helper& helper, bool killed);
    // The heartbeat of a helper once it has stood still for 300 ms (a
    // suspend takes a moment to reach every thread); none when it still
    // moved after `limit`.
    std::optional<LONG> standing_heartbeat(const testing::BusyWindows& busy, std::chrono::milliseconds limit);

    // A pipe command answered within the limit (else the failure); a reply
    // other than ok is noted.
    std::optional<Failure> command(const std::string& line);
    // Core must still run unless the soak ended it.
    std::optional<Failure> core_alive();
    // `quit` over the pipe answered ok and core ended with 0 within the
    // bounds; else the failure, under `what`.
    std::optional<Failure> quit_core(const std::string& what);
    std::optional<Failure> start_core_again(const std::string& why);
    // Polls until the condition holds, the time is up, or the sampler has
    // found a failure (false for the last two).
    template <typename Condition>
    bool wait_for(Condition condition, std::chrono::milliseconds limit);
    // Until a helper's windows are as `done` says and have stayed so for a
    // second (bounded); gives up early once its visible windows have not
    // changed in number for 20 s (nothing on its way).
    bool wait_for_windows(const testing::BusyWindows& busy, bool (testing::BusyWindows::*done)() const);
    // A helper's windows all shown (or all hidden), asking core for it. A
    // show that leaves windows hidden is a failure (invariant 4); a hide
    // that leaves some on screen is tried once more after a show, and then
    // `reached` is false (noted, the step skipped).
    std::optional<Failure> bring_to(Helper& helper, bool shown, bool& reached);
    // The slow helper, its windows brought to `shown` first; none (noted,
    // the step skipped) when it is not running or they do not get there.
    std::optional<Failure> slow_helper_at(bool shown, const testing::BusyWindows*& slow);
    std::optional<Failure> sampler_failure() const;
    std::optional<Failure> finish();
    void stop_everything(bool failed);
    void note(const std::string& text);
    // A step skipped because core did not hide the windows it was asked
    // to: noted, listed in the summary, and the folder kept.
    void skip_as_anomaly(const std::string& text);
    // A step skipped because its helper is not there: noted and counted.
    void skip(const std::string& text);
    Helper* living(const std::string& role);
    std::vector<std::string> images() const;

    const SequencePlan& plan_;
    int number_;
    Summary& summary_;
    ProgramFolder folder_;
    CoreSettings settings_;
    HelperSet helpers_;
    CoreRun core_;
    std::unique_ptr<Sampler> sampler_;
    std::mt19937_64 choices_;
    std::string notes_;
    std::string current_;  // "step <n> <token>"
    std::map<std::string, Told> told_;
    int restarts_ = 0;  // core started again in this sequence
};

template <typename Condition>
bool Sequence::wait_for(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline || sampler_failure()) return false;
        Sleep(10);
    }
}

}  // namespace veilmark::soak
