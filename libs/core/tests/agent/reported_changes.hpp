// The hiding engine over the fake desktop, with the system's reports of
// its windows' shows and hides handled as the agent handles them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "../hiding/engine_fixture.hpp"
#include "veilmark/core/agent/window_events.hpp"
#include "veilmark/core/hiding/follow_up_pace.hpp"
#include "veilmark/core/hiding/held_effects.hpp"
#include "veilmark/core/hiding/left_in_doubt.hpp"

namespace veilmark::testing {

// The reports so far (those of changes up to `until`), handled in order,
// as the agent does once the handler under way has returned.
inline void handle_reports(FakeDesktop& desktop, HiddenState& state, Config& config,
                           std::optional<std::chrono::steady_clock::time_point> until = {}) {
    std::size_t handled = 0;
    for (; handled < desktop.reports.size(); ++handled) {
        const auto report = desktop.reports[handled];
        if (until && report.at > *until) break;
        handle_window_event(report.visible ? kEventObjectShow : kEventObjectHide, report.hwnd, state,
                            config.window_rules, desktop, [](std::int64_t) { return std::string("window"); },
                            desktop.dated(report));
    }
    desktop.reports.erase(desktop.reports.begin(), desktop.reports.begin() + static_cast<std::ptrdiff_t>(handled));
}

// One look of the agent's follow-up: at the commands on their way, the
// windows left in doubt and the held effects. True when something changed.
inline bool follow_up_once(HidingContext& context) {
    bool progress = context.state.on_their_way.look_at_all(context.windows);
    progress = let_go_of_windows_left_in_doubt(context.state, context.windows) || progress;
    return settle_held_effects(context) || progress;
}

// The agent for `length`, at the pace of its follow-up (soon after a
// change, sparser while nothing changes): the reports handled as they come,
// and a look of the follow-up each time.
inline void follow_up_at_its_pace(FakeDesktop& desktop, Config& config, HidingContext& context,
                                  std::chrono::milliseconds length) {
    FollowUpPace pace;
    const auto until = desktop.now() + length;
    while (desktop.now() < until) {
        desktop.pause(pace.interval());
        handle_reports(desktop, context.state, config);
        pace.after_look(follow_up_once(context), !context.state.held.empty());
    }
}

class ReportedChanges : public testing::EngineTest {
protected:
    ReportedChanges() {
        config.setting.freeze_after_hide = true;
        config.process_rules = {ProcessRule{.process = "p10.exe", .by_name = true}};
        add_window(100, 10);
    }
    void handle_reports(std::optional<std::chrono::steady_clock::time_point> until = {}) {
        testing::handle_reports(desktop, state, config, until);
    }
    // The agent's follow-up for `length`: reports handled as they come, and
    // a look at the commands on their way and the held effects every 200 ms.
    void follow_up(std::chrono::milliseconds length) {
        for (std::chrono::milliseconds waited{0}; waited < length; waited += std::chrono::milliseconds(200)) {
            desktop.pause(std::chrono::milliseconds(200));
            handle_reports();
            follow_up_once(context);
        }
    }
};

}  // namespace veilmark::testing
