/*
 * Runs one soak sequence from start to end. It prepares the folder and configuration, starts the
 * helpers, core and the sampler thread, then runs the planned steps in order, checking around each
 * one that core still runs and that the sampler has found nothing. The first failure stops the
 * loop; without one, finish waits for core's queued work, quits it and runs the checks after the
 * quit. told_ holds what core was last asked about each helper's windows; the step code reads it
 * later. stop_everything runs at the end of run and again from the destructor.
 */
#include "soak_sequence.hpp"

#include <cstdio>
#include <sstream>

#include "soak_invariants.hpp"
#include "soak_pipe.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

// Bound for one pipe reply in command and quit_core; their failure texts say 20 s, so change them
// together.
constexpr auto kReplyLimit = 20s;
// How long quit_core waits for core to exit after the quit's ok; its failure text says 60 s.
constexpr auto kExitLimit = 60s;
// Overall bound for the repeated get_state in core_holds_hidden; the failure texts of
// tell_all_after and finish say 60 s.
constexpr auto kSettledLimit = 60s;  // core's queued work done, get_state answered
constexpr std::size_t kLogTailLines = 40;

// Fractional seconds for the printf progress lines.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Walks back from the end, counting newlines until it has seen count + 1 of them, and keeps what
// follows. For "a\nb\nc\n" with count 1, the trailing newline is the first one seen and the one
// before "c" is the second, so it returns "c\n". Shorter text comes back whole.
std::string last_lines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t seen = 0; at > 0 && seen <= count;) {
        --at;
        if (text[at] == '\n') ++seen;
    }
    return text.substr(at == 0 ? 0 : at + 1);
}

// The one-line plan shown in the sequence's header. Each helper is written as role, window count
// and, when either delay is nonzero, "(hide/show ms)", followed by ", ". The four settings come
// last.
std::string describe(const SequencePlan& plan) {
    std::ostringstream out;
    for (const HelperPlan& helper : plan.helpers) {
        out << helper.role << " " << helper.windows;
        if (helper.hide_delay.count() || helper.show_delay.count())
            out << " (" << helper.hide_delay.count() << "/" << helper.show_delay.count() << " ms)";
        out << ", ";
    }
    out << "freeze " << (plan.settings.freeze ? "on" : "off") << ", scope " << plan.settings.scope << ", minimize "
        << (plan.settings.minimize ? "on" : "off") << ", efficiency " << (plan.settings.efficiency ? "on" : "off");
    return out.str();
}

}  // namespace

// plan_ is a reference, so the plan must outlive the Sequence. The folder is named after the seed,
// and choices_, the source of every random pick in the steps, is seeded from it through
// step_choices.
Sequence::Sequence(const SequencePlan& plan, int number, const std::filesystem::path& parent, bool keep,
                   Summary& summary)
    : plan_(plan),
      number_(number),
      summary_(summary),
      folder_(parent, "seq-" + std::to_string(plan.seed)),
      settings_(plan.settings),
      choices_(step_choices(plan.seed)) {
    if (keep) folder_.keep();
}

// Also runs after run has already stopped everything; sampler_ is reset by then, so its samples
// are not added to the summary twice.
Sequence::~Sequence() { stop_everything(false); }

// One image name per planned helper, in plan order, written into core's configuration.
std::vector<std::string> Sequence::images() const {
    std::vector<std::string> names;
    for (const HelperPlan& helper : plan_.helpers) names.push_back(helper.image());
    return names;
}

SequenceOutcome Sequence::run() {
    SequenceOutcome outcome;
    outcome.folder = folder_.path();
    // A folder that is not ready is a setup error, not a finding; nothing has been started yet.
    if (!folder_.ready()) {
        outcome.setup_error = folder_.error();
        return outcome;
    }
    std::printf("sequence %d, seed %llu: %s\n", number_, static_cast<unsigned long long>(plan_.seed),
                describe(plan_).c_str());
    std::printf("  steps: %s\n", join_steps(plan_.steps).c_str());
    folder_.write_config(settings_, images());
    const auto setup_start = Clock::now();
    // start fills setup_error itself. Helpers it did start are stopped before returning, with no
    // failure set.
    if (!helpers_.start(plan_.helpers, testing::program_path("busy_window_helper"), folder_.path(),
                        outcome.setup_error)) {
        stop_everything(false);
        return outcome;
    }
    std::string error;
    // When core does not start, the sampler is never created and the failure skips the steps and
    // finish, but the log tail is still taken.
    if (!core_.start(folder_, error)) {
        outcome.failure = Failure{"core did not start", error};
    } else {
        std::printf("  set up in %.1f s (core pid %lu)\n", seconds_since(setup_start), core_.pid());
        sampler_ = std::make_unique<Sampler>(helpers_);
    }
    // Every helper begins noted as shown before the first step.
    tell_all(Told::Shown);
    ++summary_.sequences;
    // The step is appended to done before it runs, so a failing step is the last entry.
    for (std::size_t i = 0; !outcome.failure && i < plan_.steps.size(); ++i) {
        const Step& step = plan_.steps[i];
        outcome.done.push_back(step);
        // Cleared per step so the printed line carries only this step's notes.
        notes_.clear();
        current_ = "step " + std::to_string(i + 1) + " " + to_token(step);
        const auto start = Clock::now();
        helpers_.follow_hangs();
        // Checked before the step so a core that ended earlier is not blamed on this step, and
        // checked again after it together with the sampler.
        outcome.failure = core_alive();
        if (!outcome.failure) outcome.failure = execute(step);
        if (!outcome.failure) outcome.failure = sampler_failure();
        if (!outcome.failure) outcome.failure = core_alive();
        ++summary_.steps;
        if (outcome.failure) note("FAILED");
        std::printf("  [%d] %2zu/%zu %-36s %6.1f s%s%s\n", number_, i + 1, plan_.steps.size(), to_token(step).c_str(),
                    seconds_since(start), notes_.empty() ? "" : "  ", notes_.c_str());
    }
    // Reached only when every step passed.
    if (!outcome.failure) outcome.failure = finish();
    if (outcome.failure) {
        folder_.keep();
        outcome.log_tail = last_lines(folder_.log_text(), kLogTailLines);
    }
    // failed makes stop_everything ask core to quit before killing it.
    stop_everything(outcome.failure.has_value());
    return outcome;
}

// The hotkey action numbers here must match hotkey_step's mapping: 3 is hide, 4 is show, and
// anything else is a toggle.
std::optional<Failure> Sequence::execute(const Step& step) {
    switch (step.kind) {
        case StepKind::Hide: return pipe_step("hide");
        case StepKind::Show: return pipe_step("show");
        case StepKind::Toggle: return pipe_step("toggle");
        case StepKind::HotkeyToggle: return hotkey_step(1);
        case StepKind::HotkeyHide: return hotkey_step(3);
        case StepKind::HotkeyShow: return hotkey_step(4);
        case StepKind::Release: return release_step(step);
        case StepKind::Adopt: return adopt_step(step);
        case StepKind::Reload: return reload_step(step);
        case StepKind::Extra:
        case StepKind::Hang:
        case StepKind::QuitHelper:
        case StepKind::KillHelper: return helper_step(step);
        case StepKind::KillInHide: return kill_in_hide_step(step);
        case StepKind::SessionEndInRestore: return session_end_step(step);
        case StepKind::SelfHide: return self_hide_step(step);
        case StepKind::OutsideSuspend: return outside_suspend_step(step);
        case StepKind::Pause:
            // A pause returns early if the sampler finds a failure; run's sampler check after the
            // step then reports it.
            wait_for([] { return false; }, std::chrono::milliseconds(step.count));
            return std::nullopt;
    }
    // Reached only for a kind value outside the enum.
    return std::nullopt;
}

// Only a missing reply fails; any reply other than the exact ok text is noted and the step goes
// on.
std::optional<Failure> Sequence::command(const std::string& line) {
    const std::optional<std::string> answer = pipe_request(line, kReplyLimit);
    if (!answer)
        return Failure{"core did not answer", "no reply to " + line + " within 20 s" +
                                                  (core_.running() ? " (core is running)" : " (core has ended)")};
    if (*answer != R"({"type":"ok"})") note("reply " + *answer);
    return std::nullopt;
}

std::optional<Failure> Sequence::core_alive() {
    if (core_.running()) return std::nullopt;
    // A zero wait only collects the exit code of a process that has already ended; "?" when none
    // is available.
    const std::optional<DWORD> code = core_.wait(0ms);
    return Failure{"core ended by itself", "core (pid " + std::to_string(core_.pid()) + ") ended with exit code " +
                                               (code ? std::to_string(*code) : std::string("?"))};
}

// Counted both in the run's summary and in restarts_ for this sequence alone.
std::optional<Failure> Sequence::start_core_again(const std::string& why) {
    std::string error;
    if (!core_.start(folder_, error)) return Failure{"core did not start again " + why, error};
    ++summary_.restarts;
    ++restarts_;
    note("started again (pid " + std::to_string(core_.pid()) + ")");
    return std::nullopt;
}

// Covers every planned helper by role, including helpers that have already ended.
void Sequence::tell_all(Told told) {
    for (const HelperPlan& helper : plan_.helpers) told_[helper.role] = told;
}

// hide gives Hidden and show gives Shown; for a toggle core is asked afterwards, since the result
// depends on what it held hidden. Any other trigger counts as shown.
std::expected<Sequence::Told, Failure> Sequence::tell_all_after(std::string_view trigger, const std::string& what) {
    Told told = trigger == "hide" ? Told::Hidden : Told::Shown;
    if (trigger == "toggle") {
        const std::optional<bool> holds = core_holds_hidden();
        if (!holds)
            return std::unexpected(Failure{"core did not answer", "no answer to get_state for 60 s after the " + what});
        told = *holds ? Told::Hidden : Told::Shown;
    }
    tell_all(told);
    return told;
}

// Each try waits up to 10 s for its reply. The loop goes on until a reply contains the state type
// or 60 s pass. A sampler failure also ends the loop and yields none.
std::optional<bool> Sequence::core_holds_hidden() {
    // The pipe answers a question that core has not taken within 3 s with
    // an error (core is in the wait of a hide or a show): asked again.
    std::optional<std::string> state;
    const bool answered = wait_for(
        [&] {
            state = pipe_request(R"({"cmd":"get_state"})", 10s);
            return state && state->find(R"("type":"state")") != std::string::npos;
        },
        kSettledLimit);
    if (!answered) return std::nullopt;
    // Decided only by whether the reply text contains "hidden":true.
    return state->find(R"("hidden":true)") != std::string::npos;
}

std::optional<Failure> Sequence::sampler_failure() const { return sampler_ ? sampler_->failure() : std::nullopt; }

// Three conditions in order: an ok reply to quit, an exit within kExitLimit, and an exit code of
// 0.
std::optional<Failure> Sequence::quit_core(const std::string& what) {
    const std::optional<std::string> answer = pipe_request(R"({"cmd":"quit"})", kReplyLimit);
    if (!answer) return Failure{what, "no reply to quit within 20 s"};
    if (*answer != R"({"type":"ok"})") return Failure{what, "quit answered " + *answer};
    const std::optional<DWORD> code = core_.wait(kExitLimit);
    if (!code) return Failure{what, "core still ran 60 s after the quit's reply"};
    if (*code != 0) return Failure{what, "core's exit code was " + std::to_string(*code)};
    return std::nullopt;
}

std::optional<Failure> Sequence::finish() {
    const std::string what = "invariant 3: core's quit at the end of the sequence";
    const auto start = Clock::now();
    // First the agent's own work of the last steps (posted hotkeys, restores
    // waiting for the slow windows): a question is answered once it is done,
    // so that the quit is not held behind it past the pipe's reply limit.
    const bool settled = core_holds_hidden().has_value();
    if (auto failure = sampler_failure()) return failure;
    if (!settled) return Failure{"core did not answer", "no answer to get_state for 60 s at the end of the sequence"};
    if (auto failure = quit_core(what)) return failure;
    if (auto failure = sampler_failure()) return failure;
    ++summary_.end_checks;
    // Counted before the checks run, so a failing end check still counts as one made.
    if (auto failure = check_after_quit(helpers_, folder_)) return failure;
    if (auto failure = sampler_failure()) return failure;
    std::printf("  [%d] end: quit, exit code 0, everything back and running (%.1f s)\n", number_, seconds_since(start));
    return std::nullopt;
}

// The sample count is taken before the reset, because resetting the Sampler stops its thread.
void Sequence::stop_everything(bool failed) {
    if (sampler_) {
        summary_.samples += sampler_->samples();
        sampler_.reset();
    }
    if (core_.running()) {
        // Asked first, so that the helpers run again and end quickly.
        if (failed && pipe_request(R"({"cmd":"quit"})", 10s)) core_.wait(30s);
        core_.kill();
    }
    // Helpers last, after core can no longer act on them.
    helpers_.stop();
}

// Notes are joined with "; " into the step's printed line.
void Sequence::note(const std::string& text) { notes_ += (notes_.empty() ? "" : "; ") + text; }

void Sequence::skip(const std::string& text) {
    note(text + ": skipped");
    ++summary_.steps_skipped;
}

// Unlike skip, it also keeps the folder and lists the seed, the step and the folder path among the
// summary's anomalies.
void Sequence::skip_as_anomaly(const std::string& text) {
    note(text + ": skipped");
    ++summary_.steps_skipped;
    folder_.keep();
    summary_.anomalies.push_back("seed " + std::to_string(plan_.seed) + ", " + current_ + ": " + text + " (" +
                                 linux_path(folder_.path().string()) + ")");
}

// notice_ended runs first so that a helper that ended since the last look is not returned as
// alive. Returns null for an unknown role too.
Helper* Sequence::living(const std::string& role) {
    helpers_.notice_ended();
    Helper* helper = helpers_.find(role);
    return helper && helper->alive ? helper : nullptr;
}

}  // namespace veilmark::soak
