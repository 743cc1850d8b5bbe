/*
 * Answers questions about the hiding state: which windows are hidden, whether anything is held,
 * and which processes match. It removes window records together with their side tables. It builds
 * the recovery snapshot from the state's lists. It formats targets and lists for the log.
 */
#include "veilmark/core/hiding/hidden_state.hpp"

#include <algorithm>

#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/targets/window_list.hpp"

namespace veilmark {

bool is_hidden(const HiddenState& state, std::int64_t hwnd) {
    return std::ranges::any_of(state.hidden, [&](const Target& t) { return t.hwnd == hwnd; });
}

bool remove_hidden_record(HiddenState& state, std::int64_t hwnd) {
    // Removes every record with this handle. hide_times and reappeared are cleared even when none
    // matched. Returns whether any record went.
    const std::size_t dropped = std::erase_if(state.hidden, [&](const Target& t) { return t.hwnd == hwnd; });
    state.hide_times.erase(hwnd);
    state.reappeared.erase(hwnd);
    return dropped > 0;
}

bool any_hidden(const HiddenState& state) {
    // Records with RestoreMode::Skip alone do not count as held; any frozen, muted or efficiency
    // record does.
    const bool window_held =
        std::ranges::any_of(state.hidden, [](const Target& t) { return t.restore != RestoreMode::Skip; });
    return window_held || !state.frozen.empty() || !state.muted.empty() || !state.efficiency.empty();
}

std::vector<std::uint32_t> pids_of_hidden_windows(const HiddenState& state, std::span<const std::int64_t> hwnds) {
    std::vector<std::uint32_t> pids;
    for (const Target& target : state.hidden)
        if (std::ranges::find(hwnds, target.hwnd) != hwnds.end()) pids.push_back(target.pid);
    return pids;
}

std::vector<std::uint32_t> pids_of_windows_with_path(std::span<const WindowInfo> windows, std::string_view path) {
    std::vector<std::uint32_t> pids;
    for (const WindowInfo& window : windows)
        if (window.PID != 0 && equals_ignore_ascii_case(window.path, path)) pids.push_back(window.PID);
    return pids;
}

RecoveryLists snapshot_hidden_state(const HiddenState& state) {
    // The origins go in as pointers into state, so the snapshot must not outlive it.
    return RecoveryLists{state.hidden,           state.frozen,           state.muted,
                         state.efficiency,       state.enhanced,         &state.frozen_origins,
                         &state.efficiency_origins, state.on_their_way.entries()};
}

std::string target_process_name(const Target& target) {
    // The stored name is preferred; otherwise the file name of the path, which may also be empty.
    if (!target.process.empty()) return target.process;
    return std::string(file_name_of(target.process_path));
}

std::string describe_target(const Target& target) {
    std::string name = target_process_name(target);
    if (name.empty()) name = "未知进程";
    return name + "(hwnd=" + std::to_string(target.hwnd) + ", pid=" + std::to_string(target.pid) + ")";
}

std::string join_for_log(std::span<const std::string> items) {
    constexpr std::size_t kShown = 8;
    std::string joined;
    // E.g. 10 items show the first 8, then a suffix naming the total of 10.
    const std::size_t shown = items.size() > kShown ? kShown : items.size();
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) joined += "、";
        joined += items[i];
    }
    if (items.size() > kShown) joined += "、等 " + std::to_string(items.size()) + " 项";
    return joined;
}

}  // namespace veilmark
