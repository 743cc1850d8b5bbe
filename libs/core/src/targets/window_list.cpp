/*
 * Helpers for lists of windows. They include a title test that rejects empty and placeholder
 * titles, a file-name extractor, a pass that fills blank process names from a single process
 * snapshot, and a stable sort by title in byte order.
 */
#include "veilmark/core/targets/window_list.hpp"

#include <algorithm>

namespace veilmark {

bool is_real_title(std::string_view title) {
    return !title.empty() && title != kUntitledTitle;
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void fill_missing_process_names(std::vector<WindowInfo>& windows,
                                const std::function<ProcessSnapshot()>& take_snapshot) {
    // The snapshot is taken only when some window has no name and a nonzero PID, so a list that
    // needs nothing skips the cost.
    const bool needed = std::ranges::any_of(
        windows, [](const WindowInfo& w) { return w.process.empty() && w.PID != 0; });
    if (!needed) return;
    const ProcessSnapshot snapshot = take_snapshot();
    for (WindowInfo& window : windows) {
        if (!window.process.empty()) continue;
        if (const auto it = snapshot.names.find(window.PID); it != snapshot.names.end())
            window.process = it->second;
    }
}

void sort_windows_by_title(std::vector<WindowInfo>& windows) {
    // std::string compares as unsigned char through char_traits<char>::compare,
    // which is the byte order of UTF-8.
    std::ranges::stable_sort(windows, std::less<>{}, &WindowInfo::title);
}

}  // namespace veilmark
