#include "veilmark/core/agent/window_events.hpp"

#include <algorithm>
#include <chrono>
#include "agent/text_format.hpp"

#include "veilmark/core/hiding/let_go.hpp"
#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace {

// A program that shows its own window sooner than this after the hide is
// taken to be reacting to the hide, not the user bringing it back.
constexpr std::chrono::seconds kSelfShowTime{3};

Target* first_record(HiddenState& state, std::int64_t hwnd) {
    const auto found = std::ranges::find(state.hidden, hwnd, &Target::hwnd);
    return found == state.hidden.end() ? nullptr : &*found;
}

RestoreMode show_state(WindowOps& windows, std::int64_t hwnd) {
    if (windows.minimized(hwnd)) return RestoreMode::Minimized;
    if (windows.maximized(hwnd)) return RestoreMode::Maximized;
    return RestoreMode::Normal;
}

// The program (or the user) has shown the window for good: it is let go,
// with a show behind core's commands (posted only, never waited for).
WindowEventFollowUp let_go(HiddenState& state, WindowOps& windows, std::int64_t hwnd) {
    WindowBatch shows(windows, state.on_their_way);
    let_go_of_shown_window(state, windows, shows, hwnd);
    return {true, true};
}

bool shown_right_after_its_hide(const HiddenState& state, WindowOps& windows, std::int64_t hwnd) {
    const auto hidden_at = state.hide_times.find(hwnd);
    if (hidden_at == state.hide_times.end()) return false;
    return windows.now() - hidden_at->second < kSelfShowTime;
}

// The program answered the hide by showing its window: minimized and hidden
// again, to come back in the state it showed in. Behind a hide of core's
// that may still be on its way, the window is only hidden again (a
// minimize would show a window that hide has hidden meanwhile). The
// press-back is counted like every other command of core's.
WindowEventFollowUp press_back(std::int64_t hwnd, HiddenState& state, WindowOps& windows,
                               bool hide_may_be_on_its_way) {
    const RestoreMode mode = show_state(windows, hwnd);
    Target* record = first_record(state, hwnd);
    if (record && record->restore != RestoreMode::Skip) record->restore = mode;
    state.reappeared.insert(hwnd);
    // Posted only: never waited for.
    WindowBatch(windows, state.on_their_way).hide(hwnd, !hide_may_be_on_its_way, record ? record->pid : 0);
    log_debug(hide_may_be_on_its_way
                  ? format_text("窗口(hwnd={})被程序自我显示，核心的隐藏命令可能仍在途中，已再次隐藏", hwnd)
                  : format_text("窗口(hwnd={})被程序自我显示，已压成最小化继续隐藏", hwnd));
    return {true, false};
}

// A show that is not core's own: the program (or the user) brought the
// window back. While a hide of core's may still be on its way to it, the
// window keeps its record whatever it does (once its program has answered
// for the settle time, left_in_doubt ends that).
WindowEventFollowUp program_showed(std::int64_t hwnd, HiddenState& state, WindowOps& windows,
                                   bool hide_may_be_on_its_way) {
    // Reports come late: a window that is hidden by now was shown before
    // something else happened to it (a hide of core's that landed since, or
    // the program's own), and the reports after this one tell what.
    if (!windows.visible(hwnd)) return {};
    if (!is_hidden(state, hwnd)) return {};
    if (windows.minimized(hwnd)) {
        // Back as a taskbar button only: it stays managed.
        if (Target* record = first_record(state, hwnd); record && record->restore == RestoreMode::Show)
            record->restore = RestoreMode::Normal;
        state.reappeared.insert(hwnd);
        return {};
    }
    if (!state.reappeared.contains(hwnd) && shown_right_after_its_hide(state, windows, hwnd))
        return press_back(hwnd, state, windows, hide_may_be_on_its_way);
    // Shown for good (a second time, or long after its hide): the window is
    // the program's, unless core's hide may still take it.
    if (hide_may_be_on_its_way) return {};
    return let_go(state, windows, hwnd);
}

// Whose show the system reported decides what it means. The count of
// core's commands on their way is told first.
WindowEventFollowUp window_shown(std::int64_t hwnd, HiddenState& state, WindowOps& windows, ReportTime time) {
    switch (state.on_their_way.reported(hwnd, true, time)) {
        case ReportedChange::Cores:
            // Core's own show landing, or one between its commands: a hide
            // given after it takes the window again.
        case ReportedChange::BeforeCommands:
            // From before core's commands to the window: no answer to them.
            return {};
        case ReportedChange::Unclear: {
            // The program's own after core's commands, or not, as the
            // histories that fit differ: only against a hide that may have
            // landed can it be the program's answer.
            const WindowOnItsWay* coming = state.on_their_way.find(hwnd);
            if (!coming || coming->shows || !state.on_their_way.may_have_landed(hwnd)) return {};
            return program_showed(hwnd, state, windows, true);
        }
        case ReportedChange::NotFollowed:
        case ReportedChange::AfterCores: return program_showed(hwnd, state, windows, false);
    }
    return {};
}

// A hide of core's has landed, or one of the program's own: the count is
// told. The records stay: the window is hidden as they say, or it is the
// program's.
WindowEventFollowUp window_hidden(std::int64_t hwnd, HiddenState& state, ReportTime time) {
    state.on_their_way.reported(hwnd, false, time);
    return {};
}

void window_renamed(std::int64_t hwnd, HiddenState& state, std::vector<WindowRule>& rules,
                    const std::function<std::string(std::int64_t)>& title_of) {
    auto bound = [&](const WindowRule& rule) { return !rule.regex && rule.hwnd == hwnd; };
    if (!is_hidden(state, hwnd) && std::ranges::none_of(rules, bound)) return;
    const std::string title = title_of(hwnd);
    if (title == kUntitledTitle) return;
    for (Target& record : state.hidden)
        if (record.hwnd == hwnd && record.title != title) record.title = title;
    for (WindowRule& rule : rules)
        if (bound(rule) && rule.title != title) rule.title = title;
}

}  // namespace

WindowEventFollowUp handle_window_event(std::uint32_t event, std::int64_t hwnd, HiddenState& state,
                                        std::vector<WindowRule>& rules, WindowOps& windows,
                                        const std::function<std::string(std::int64_t)>& title_of,
                                        std::optional<ReportTime> occurred_at) {
    // A report without a time counts as happening now.
    const ReportTime when = occurred_at.value_or(ReportTime{windows.now(), kReportTolerance});
    switch (event) {
        case kEventObjectDestroy:
            if (remove_hidden_record(state, hwnd)) return {true, true};
            return {};
        case kEventObjectShow:
            return window_shown(hwnd, state, windows, when);
        case kEventObjectHide:
            return window_hidden(hwnd, state, when);
        case kEventObjectNameChange:
            window_renamed(hwnd, state, rules, title_of);
            return {};
        default:
            return {};
    }
}

}  // namespace veilmark
