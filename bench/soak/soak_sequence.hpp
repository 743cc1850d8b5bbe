// One sequence of the soak: a fresh program folder and configuration, the
// helpers, core started, the steps one after another with the sampler
// watching, and the end (quit and the checks after it). Every wait in it
// has a bound; a broken invariant or core not answering ends it with the
// failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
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

    // A pipe command answered within the limit (else the failure); a reply
    // other than ok is noted.
    std::optional<Failure> command(const std::string& line);
    // Core must still run unless the soak ended it.
    std::optional<Failure> core_alive();
    std::optional<Failure> start_core_again(const std::string& why);
    // Polls until the condition holds, the time is up, or the sampler has
    // found a failure (false for the last two).
    template <typename Condition>
    bool wait_for(Condition condition, std::chrono::milliseconds limit);
    // As wait_for, and gives up early once the slow helper's visible
    // windows have not changed in number for 20 s (nothing on its way).
    bool wait_for_slow(const testing::BusyWindows& slow, bool (testing::BusyWindows::*done)() const);
    // The slow helper's windows all shown (or all hidden), asking core for
    // it; `reached` false (noted, the step skipped) when they do not get there.
    std::optional<Failure> bring_slow_to(const testing::BusyWindows& slow, bool shown, bool& reached);
    // The slow helper, its windows brought to `shown` first; none (noted,
    // the step skipped) when it is not running or they do not get there.
    std::optional<Failure> slow_helper_at(bool shown, const testing::BusyWindows*& slow);
    std::optional<Failure> sampler_failure() const;
    std::optional<Failure> finish();
    void stop_everything(bool failed);
    void note(const std::string& text);
    // A step skipped because core did not bring the windows where it was
    // asked to: noted, listed in the summary, and the folder kept.
    void skip_as_anomaly(const std::string& text);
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
