/*
 * Settles the windows that the on-their-way tracker reports as left in doubt. A window that still
 * exists and shows as hidden only stops being tracked. Any other window goes through
 * let_go_of_shown_window, and all of them share one WindowBatch. The result is true only when some
 * hidden record was actually dropped, and the handles of those windows are logged.
 */
#include "veilmark/core/hiding/left_in_doubt.hpp"

#include <string>
#include <vector>

#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/let_go.hpp"
#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

bool let_go_of_windows_left_in_doubt(HiddenState& state, WindowOps& windows) {
    const std::vector<std::int64_t> let_go = state.on_their_way.left_in_doubt();
    if (let_go.empty()) return false;
    WindowBatch shows(windows, state.on_their_way);
    std::vector<std::int64_t> dropped;
    for (const std::int64_t hwnd : let_go) {
        if (windows.exists(hwnd) && shows_as_hidden(state, windows, hwnd)) {
            state.on_their_way.let_go(hwnd);
            continue;
        }
        // Only windows whose hidden record was removed are collected here, and only they make the
        // result true.
        if (let_go_of_shown_window(state, windows, shows, hwnd)) dropped.push_back(hwnd);
    }
    if (dropped.empty()) return false;
    log_debug(std::to_string(dropped.size()) +
              " 个窗口在核心隐藏后被所属程序重新显示，且所属程序一直响应、窗口一直保持显示，现交还给所属程序: " +
              join_numbers_for_log<std::int64_t>(dropped));
    return true;
}

}  // namespace veilmark
