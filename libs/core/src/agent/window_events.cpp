#include "veilmark/core/agent/window_events.hpp"

#include <algorithm>
#include <chrono>
#include "agent/text_format.hpp"

#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace {

// A program that shows its own window this soon after the hide is taken to
// be reacting to the hide, not the user bringing it back.
constexpr std::int64_t kSelfShowSeconds = 2;

Target* first_record(HiddenState& state, std::int64_t hwnd) {
    const auto found = std::ranges::find(state.hidden, hwnd, &Target::hwnd);
    return found == state.hidden.end() ? nullptr : &*found;
}

RestoreMode show_state(WindowOps& windows, std::int64_t hwnd) {
    if (windows.minimized(hwnd)) return RestoreMode::Minimized;
    if (windows.maximized(hwnd)) return RestoreMode::Maximized;
    return RestoreMode::Normal;
}

WindowEventFollowUp drop_records(HiddenState& state, std::int64_t hwnd) {
    remove_hidden_record(state, hwnd);
    return {true, true};
}

WindowEventFollowUp window_shown(std::int64_t hwnd, HiddenState& state, WindowOps& windows,
                                 std::chrono::steady_clock::time_point occurred_at) {
    if (const WindowOnItsWay* coming = state.on_their_way.find(hwnd)) {
        const bool core_shows_it = coming->shows;
        // Counted only when it tells of a change the count does not know
        // yet; otherwise the next report or look decides.
        if (!state.on_their_way.shown_at(hwnd, occurred_at)) return {};
        // Core's own show has landed (what the program does with the window
        // from now on is its own choice), or a hide given after it is still
        // on its way and the window goes again by itself.
        if (core_shows_it || state.on_their_way.find(hwnd)) return {};
    }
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
    if (state.reappeared.contains(hwnd)) return drop_records(state, hwnd);

    if (const auto hidden_at = state.hide_times.find(hwnd); hidden_at != state.hide_times.end()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(windows.now() - hidden_at->second);
        if (elapsed.count() <= kSelfShowSeconds) {
            const RestoreMode mode = show_state(windows, hwnd);
            Target* record = first_record(state, hwnd);
            if (record && record->restore != RestoreMode::Skip) record->restore = mode;
            state.reappeared.insert(hwnd);
            // Posted only: never waited for.
            WindowBatch(windows, state.on_their_way).hide(hwnd, true, record ? record->pid : 0);
            // A report of another show with none of a hide between tells
            // that this hide landed unreported and the program showed the
            // window again.
            state.on_their_way.answered_report(hwnd, true);
            log_debug(format_text("窗口(hwnd={})被程序自我显示，已压成最小化继续隐藏", hwnd));
            return {true, false};
        }
    }
    return drop_records(state, hwnd);
}

// A hide of core's has landed, or one of the program's own followed a show
// of core's that had landed: the count is told. The records stay: the
// window is hidden as they say, or it is the program's.
WindowEventFollowUp window_hidden(std::int64_t hwnd, HiddenState& state,
                                  std::chrono::steady_clock::time_point occurred_at) {
    state.on_their_way.hidden_at(hwnd, occurred_at);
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
                                        std::optional<std::chrono::steady_clock::time_point> occurred_at) {
    switch (event) {
        case kEventObjectDestroy:
            if (remove_hidden_record(state, hwnd)) return {true, true};
            return {};
        case kEventObjectShow:
            return window_shown(hwnd, state, windows, occurred_at.value_or(windows.now()));
        case kEventObjectHide:
            return window_hidden(hwnd, state, occurred_at.value_or(windows.now()));
        case kEventObjectNameChange:
            window_renamed(hwnd, state, rules, title_of);
            return {};
        default:
            return {};
    }
}

}  // namespace veilmark
