// Every order of a small alphabet of events, up to a few steps, played
// against the hiding engine with the system's reports handled as the agent
// handles them: the user's hides and shows; programs that change their
// windows themselves, while nothing of core's is queued for them and while
// core's commands wait in their queue (from within a long message, or one
// sent to them), that fight core's next hide or show and toggle their
// window right after it lands, and whose pace goes from quick to slow to
// hung (busy with one message of its own); the agent handling the reports
// so far and looking in its follow-up; time passing. Core's freezes hold
// the programs as the effects worker's would (a suspended program carries
// out nothing, not even what it had begun); one layout has freezing off,
// so that programs act on their hidden windows.
// Each order ends with every program carrying out what it holds and the
// agent following until everything has settled, and is judged there:
// - no window that core hid is hidden without a record;
// - none shows with a record;
// - nothing is still counted on its way;
// - no process core froze has a window on screen;
// - after a show, no window is left hidden by core.
// Orders that change nothing at their last step (a program's change that
// is not allowed, a pace already set, handling with no reports, a look with
// nothing to follow) are left out.
//
// The suite plays the whole alphabet to 3 steps and a narrower one (the
// user's hide and show, a slow program, a toggle after the hide, the
// program's own changes while core's commands wait, 3 s passing, the agent
// handling reports) to 5, at two placements of the 16 ms tick; under Wine,
// where each of an order's recovery.json writes is a round trip to the
// wineserver, to 2 and 4. Longer runs by hand set VEILMARK_ORDERS_DEPTH,
// VEILMARK_ORDERS_NARROW_DEPTH and VEILMARK_ORDERS_PHASES (up to 4).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reported_changes.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kQuick{1};
constexpr std::chrono::milliseconds kSlow{2500};
constexpr std::chrono::milliseconds kPhases[] = {0ms, 9ms, 5ms, 13ms};
#ifdef _WIN32
constexpr std::size_t kDepth = 2;
constexpr std::size_t kNarrowDepth = 4;
#else
constexpr std::size_t kDepth = 3;
constexpr std::size_t kNarrowDepth = 5;
#endif

struct Window {
    std::int64_t hwnd = 0;
    std::uint32_t pid = 0;
};

// The windows an order is played with.
struct Layout {
    const char* name;
    std::vector<Window> windows;
    // Windows are minimized before they are hidden: each hide and press-back
    // is two commands, and a show brings them back with a show and a restore.
    bool minimize_first = false;
    // Core freezes a program once its windows are hidden.
    bool freeze = true;

    std::vector<std::uint32_t> programs() const {
        std::vector<std::uint32_t> pids;
        for (const Window& w : windows)
            if (std::ranges::find(pids, w.pid) == pids.end()) pids.push_back(w.pid);
        return pids;
    }
};

const Layout kLayouts[] = {
    {"OneWindow", {{100, 10}}},
    {"TwoWindowsOfOneProgram", {{100, 10}, {101, 10}}},
    {"TwoWindowsOfTwoPrograms", {{100, 10}, {110, 11}}},
    {"OneWindowMinimizedFirst", {{100, 10}}, true},
    {"TwoWindowsOfTwoProgramsNotFrozen", {{100, 10}, {110, 11}}, false, false},
};

enum class Pace : std::uint8_t { Quick, Slow, Hung };

struct Step {
    enum class Kind : std::uint8_t {
        Hide,                  // the user's
        Show,                  // the user's
        ProgramShows,          // the program's own, while nothing of core's is queued
        ProgramHides,          // likewise
        ProgramToggles,        // hides and shows it at once, likewise
        ShowsWhileQueued,      // the program's own while core's commands to the window wait (not suspended)
        HidesWhileQueued,      // likewise
        TogglesWhileQueued,    // likewise
        FightsNextHide,        // shows the window the moment core's next hide lands
        TogglesAfterNextHide,  // shows and toggles it right after the next hide lands
        SetPace,               // the program's time for each message
        HandleReports,         // the agent handles the reports so far
        FollowUp,              // one look of the agent's follow-up
        Wait,                  // time passes
    };
    Kind kind;
    std::size_t which = 0;  // the window, or the program for SetPace
    Pace pace = Pace::Quick;
    std::chrono::milliseconds wait{0};
};

std::string step_text(const Step& step, const Layout& layout) {
    const std::string window = std::to_string(layout.windows[std::min(step.which, layout.windows.size() - 1)].hwnd);
    switch (step.kind) {
        case Step::Kind::Hide: return "hide";
        case Step::Kind::Show: return "show";
        case Step::Kind::ProgramShows: return "program-shows:" + window;
        case Step::Kind::ProgramHides: return "program-hides:" + window;
        case Step::Kind::ProgramToggles: return "program-toggles:" + window;
        case Step::Kind::ShowsWhileQueued: return "shows-while-queued:" + window;
        case Step::Kind::HidesWhileQueued: return "hides-while-queued:" + window;
        case Step::Kind::TogglesWhileQueued: return "toggles-while-queued:" + window;
        case Step::Kind::FightsNextHide: return "fights-next-hide:" + window;
        case Step::Kind::TogglesAfterNextHide: return "toggles-after-next-hide:" + window;
        case Step::Kind::SetPace: {
            const char* paces[] = {"quick", "slow", "hung"};
            return "pace:" + std::to_string(layout.programs()[step.which]) + "=" +
                   paces[static_cast<int>(step.pace)];
        }
        case Step::Kind::HandleReports: return "handle-reports";
        case Step::Kind::FollowUp: return "follow-up";
        case Step::Kind::Wait: return "wait:" + std::to_string(step.wait.count()) + "ms";
    }
    return "?";
}

std::vector<Step> whole_alphabet(const Layout& layout) {
    using K = Step::Kind;
    std::vector<Step> steps = {{K::Hide}, {K::Show}};
    for (std::size_t w = 0; w < layout.windows.size(); ++w)
        for (const K kind : {K::ProgramShows, K::ProgramHides, K::ProgramToggles, K::ShowsWhileQueued,
                             K::HidesWhileQueued, K::TogglesWhileQueued, K::FightsNextHide, K::TogglesAfterNextHide})
            steps.push_back({kind, w});
    for (std::size_t p = 0; p < layout.programs().size(); ++p)
        for (const Pace pace : {Pace::Quick, Pace::Slow, Pace::Hung}) steps.push_back({K::SetPace, p, pace});
    steps.push_back({K::HandleReports});
    steps.push_back({K::FollowUp});
    for (const std::chrono::milliseconds wait :
         {std::chrono::milliseconds(16ms), std::chrono::milliseconds(1s), std::chrono::milliseconds(3s),
          std::chrono::duration_cast<std::chrono::milliseconds>(kCommandsSettleTime)})
        steps.push_back({K::Wait, 0, Pace::Quick, wait});
    return steps;
}

std::vector<Step> narrow_alphabet() {
    using K = Step::Kind;
    return {{K::Hide},
            {K::Show},
            {K::SetPace, 0, Pace::Slow},
            {K::TogglesAfterNextHide, 0},
            {K::ShowsWhileQueued, 0},
            {K::HidesWhileQueued, 0},
            {K::TogglesWhileQueued, 0},
            {K::Wait, 0, Pace::Quick, 3s},
            {K::HandleReports}};
}

// The engine over the fake desktop, the agent's handling of the reports
// and its follow-up, and core's freezes holding the programs.
class World {
public:
    World(const Layout& layout, std::chrono::milliseconds tick_phase, const std::filesystem::path& recovery)
        : layout_(layout), writer_(recovery) {
        config_.setting.freeze_after_hide = layout.freeze;
        config_.setting.minimize_before_hide = layout.minimize_first;
        for (const std::uint32_t pid : layout.programs()) {
            const std::string name = "p" + std::to_string(pid) + ".exe";
            config_.process_rules.push_back(ProcessRule{.process = name, .by_name = true});
            processes_.processes[pid] = testing::FakeProcess{1000 + pid, "C:\\apps\\" + name, 0};
            desktop_.set_path(pid, "C:\\apps\\" + name);
            desktop_.set_delay(pid, kQuick);
            paces_[pid] = Pace::Quick;
        }
        for (const Window& w : layout.windows)
            desktop_.add({.hwnd = w.hwnd, .pid = w.pid, .title = "window " + std::to_string(w.hwnd)});
        desktop_.report_tick = 16ms;
        desktop_.tick_phase = tick_phase;
        sink_.before_send = [this](const EffectJob& job) {
            if (const auto* freeze = std::get_if<effect::Freeze>(&job)) {
                frozen_by_core_.insert(freeze->pid);
                hold(freeze->pid);
            } else if (const auto* unfreeze = std::get_if<effect::Unfreeze>(&job)) {
                frozen_by_core_.erase(unfreeze->pid);
                hold(unfreeze->pid);
            }
        };
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // False when the step changes nothing here.
    bool play(const Step& step) {
        using K = Step::Kind;
        const Window& window = layout_.windows[std::min(step.which, layout_.windows.size() - 1)];
        switch (step.kind) {
            case K::Hide: trigger_hide(context_, TriggerSource::Hotkey); return true;
            case K::Show: show_all(context_, TriggerSource::Hotkey); return true;
            case K::ProgramShows:
            case K::ProgramHides:
            case K::ProgramToggles:
            case K::ShowsWhileQueued:
            case K::HidesWhileQueued:
            case K::TogglesWhileQueued: {
                const bool while_queued = step.kind == K::ShowsWhileQueued || step.kind == K::HidesWhileQueued ||
                                          step.kind == K::TogglesWhileQueued;
                // A suspended program does nothing; a hung one may act from
                // within its long message, as a slow one does.
                if (desktop_.commands_queued_for(window.hwnd) != while_queued || desktop_.frozen(window.pid))
                    return false;
                if (!while_queued && desktop_.hung(window.pid)) return false;
                const bool visible = desktop_[window.hwnd].visible;
                if (step.kind == K::ProgramShows || step.kind == K::ShowsWhileQueued) {
                    if (visible) return false;
                    desktop_.program_shows(window.hwnd, true);
                } else {
                    if (!visible) return false;
                    desktop_.program_shows(window.hwnd, false);
                    if (step.kind == K::ProgramToggles || step.kind == K::TogglesWhileQueued)
                        desktop_.program_shows(window.hwnd, true);
                }
                return true;
            }
            case K::FightsNextHide:
                if (desktop_.fights_the_next_hide(window.hwnd)) return false;
                desktop_.fight_hides(window.hwnd, 1);
                return true;
            case K::TogglesAfterNextHide:
                if (desktop_.toggles_after_the_next_hide(window.hwnd)) return false;
                desktop_.toggle_after_hides(window.hwnd, 1, 0ms, 2ms);
                return true;
            case K::SetPace: {
                const std::uint32_t pid = layout_.programs()[step.which];
                if (paces_[pid] == step.pace) return false;
                set_pace(pid, step.pace);
                return true;
            }
            case K::HandleReports:
                if (desktop_.reports.empty()) return false;
                testing::handle_reports(desktop_, state_, config_);
                return true;
            case K::FollowUp:
                // The agent's follow-up runs while something is left to follow.
                if (state_.on_their_way.empty() && state_.held.empty()) return false;
                testing::follow_up_once(context_);
                return true;
            case K::Wait: desktop_.pause(step.wait); return true;
        }
        return false;
    }

    // Every program carries out what it holds, the agent follows for long,
    // and the windows are judged; then a show, and again.
    std::vector<std::string> judge_the_end() {
        std::vector<std::string> problems;
        carry_out_everything();
        for (const Window& w : layout_.windows) {
            const testing::FakeWindow& window = desktop_[w.hwnd];
            const bool record = std::ranges::any_of(
                state_.hidden, [&](const Target& t) { return t.hwnd == w.hwnd && t.restore != RestoreMode::Skip; });
            const std::string name = "window " + std::to_string(w.hwnd);
            if (!window.visible && window.changed_by_core && !record)
                problems.push_back(name + " hidden with no record");
            if (record && !shows_as_hidden(state_, desktop_, w.hwnd))
                problems.push_back(name + " on screen with a record");
        }
        if (!state_.on_their_way.empty())
            problems.push_back(std::to_string(state_.on_their_way.size()) + " window(s) still counted on their way");
        for (const ProcRecord& frozen : state_.frozen)
            for (const Window& w : layout_.windows)
                if (w.pid == frozen.pid && desktop_[w.hwnd].visible)
                    problems.push_back("process " + std::to_string(w.pid) + " frozen with a window on screen");

        show_all(context_, TriggerSource::Hotkey);
        carry_out_everything();
        for (const Window& w : layout_.windows)
            if (!desktop_[w.hwnd].visible && desktop_[w.hwnd].changed_by_core)
                problems.push_back("window " + std::to_string(w.hwnd) + " not brought back by a show");
        return problems;
    }

private:
    void set_pace(std::uint32_t pid, Pace pace) {
        paces_[pid] = pace;
        if (pace != Pace::Hung) desktop_.set_delay(pid, pace == Pace::Quick ? kQuick : kSlow);
        hold(pid);
    }
    // A program runs unless it hangs (busy with one message of its own) or
    // core has frozen it (suspended).
    void hold(std::uint32_t pid) {
        const bool hung = paces_[pid] == Pace::Hung;
        if (hung && !desktop_.hung(pid)) desktop_.hang(pid);
        if (!hung && desktop_.hung(pid)) desktop_.wake(pid);
        const bool frozen = frozen_by_core_.contains(pid);
        if (frozen && !desktop_.frozen(pid)) desktop_.freeze(pid);
        if (!frozen && desktop_.frozen(pid)) desktop_.thaw(pid);
    }
    void carry_out_everything() {
        for (const std::uint32_t pid : layout_.programs()) set_pace(pid, Pace::Quick);
        // A window left shown against core's hide is let go after the settle
        // time, or where no history settles it after kLongestUnsettled, and
        // the show behind the hide settles after as long again.
        testing::follow_up_at_its_pace(desktop_, config_, context_,
                                       2 * (kLongestUnsettled + kCommandsSettleTime) + 10s);
    }

    const Layout& layout_;
    testing::Events events_;
    testing::FakeDesktop desktop_{events_};
    testing::FakeProcesses processes_;
    testing::RecordingSink sink_{events_};
    RecoveryWriter writer_;
    std::pair<Notifier, ToastReceiver> toasts_ = make_toast_queue();
    Config config_;
    HiddenState state_;
    HidingContext context_{config_, state_, sink_, toasts_.first, writer_, desktop_, processes_, {}};
    std::map<std::uint32_t, Pace> paces_;
    std::set<std::uint32_t> frozen_by_core_;
};

std::size_t depth_from(const char* variable, std::size_t fallback) {
    const char* text = std::getenv(variable);
    return text && *text ? static_cast<std::size_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Plays every order of the alphabet up to `depth` steps, each from the
// start, and judges each one's end.
class Orders {
public:
    Orders(const Layout& layout, std::chrono::milliseconds phase, std::vector<Step> alphabet,
           std::filesystem::path recovery)
        : layout_(layout), phase_(phase), alphabet_(std::move(alphabet)), recovery_(std::move(recovery)) {}

    void explore(std::size_t depth) {
        std::vector<Step> order;
        explore_from(order, depth);
    }

    std::size_t played = 0;
    std::size_t failing = 0;
    std::vector<std::string> first_failures;

private:
    void explore_from(std::vector<Step>& order, std::size_t depth) {
        if (order.size() == depth) return;
        for (const Step& step : alphabet_) {
            order.push_back(step);
            World world(layout_, phase_, recovery_);
            bool changes = true;
            for (const Step& played_step : order) changes = world.play(played_step);
            if (changes) {
                ++played;
                judge(order, world.judge_the_end());
                explore_from(order, depth);
            }
            order.pop_back();
        }
    }
    void judge(const std::vector<Step>& order, const std::vector<std::string>& problems) {
        if (problems.empty()) return;
        ++failing;
        if (first_failures.size() >= 5) return;
        std::string text = "tick phase " + std::to_string(phase_.count()) + " ms:";
        for (const Step& step : order) text += " " + step_text(step, layout_);
        for (const std::string& problem : problems) text += "\n    " + problem;
        first_failures.push_back(text);
    }

    const Layout& layout_;
    std::chrono::milliseconds phase_;
    std::vector<Step> alphabet_;
    std::filesystem::path recovery_;
};

void expect_every_order_ends_well(Orders& orders, const char* what, std::size_t depth) {
    orders.explore(depth);
    std::printf("%s: %zu orders to depth %zu, %zu failing\n", what, orders.played, depth, orders.failing);
    EXPECT_EQ(orders.failing, 0u);
    for (const std::string& failure : orders.first_failures) ADD_FAILURE() << failure;
}

struct Case {
    std::size_t layout = 0;
    std::chrono::milliseconds phase{0};
};

std::vector<Case> cases(bool every_layout) {
    std::vector<Case> list;
    const std::size_t phases = std::min<std::size_t>(depth_from("VEILMARK_ORDERS_PHASES", 2), std::size(kPhases));
    for (std::size_t layout = 0; layout < (every_layout ? std::size(kLayouts) : 1); ++layout)
        for (std::size_t phase = 0; phase < phases; ++phase) list.push_back(Case{layout, kPhases[phase]});
    return list;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(kLayouts[info.param.layout].name) + "_TickPhase" + std::to_string(info.param.phase.count()) +
           "ms";
}

class EveryOrder : public ::testing::TestWithParam<Case> {
protected:
    // Hundreds of thousands of orders warn of windows late to hide: the
    // warnings would fill the output and say nothing the checks do not.
    void SetUp() override { set_log_level(LogLevel::Error); }
    void TearDown() override { set_log_level(level_); }

    testing::TempDir dir;

private:
    LogLevel level_ = log_level();
};

TEST_P(EveryOrder, OfTheWholeAlphabetEndsWithEveryWindowAsCoreLeftIt) {
    const Layout& layout = kLayouts[GetParam().layout];
    Orders orders(layout, GetParam().phase, whole_alphabet(layout), dir.path() / "recovery.json");
    expect_every_order_ends_well(orders, layout.name, depth_from("VEILMARK_ORDERS_DEPTH", kDepth));
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryOrder, ::testing::ValuesIn(cases(true)), case_name);

class EveryNarrowOrder : public EveryOrder {};

// The orders of a slow program's own changes reported after the user's
// later show and hide.
TEST_P(EveryNarrowOrder, OfHidesShowsASlowTogglingProgramAndLateReportsEndsWell) {
    const Layout& layout = kLayouts[GetParam().layout];
    Orders orders(layout, GetParam().phase, narrow_alphabet(), dir.path() / "recovery.json");
    expect_every_order_ends_well(orders, "narrow", depth_from("VEILMARK_ORDERS_NARROW_DEPTH", kNarrowDepth));
}

INSTANTIATE_TEST_SUITE_P(OneWindow, EveryNarrowOrder, ::testing::ValuesIn(cases(false)), case_name);

}  // namespace
}  // namespace veilmark
