#include "veilmark/core/hiding/left_in_doubt.hpp"

#include <string>
#include <vector>

#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

bool let_go_of_windows_left_in_doubt(HiddenState& state, WindowOps& windows) {
    const std::vector<std::int64_t> let_go = state.on_their_way.left_in_doubt();
    if (let_go.empty()) return false;
    WindowBatch shows(windows, state.on_their_way);
    bool dropped = false;
    for (const std::int64_t hwnd : let_go) {
        const WindowOnItsWay* entry = state.on_their_way.find(hwnd);
        const std::uint32_t pid = entry ? entry->pid : 0;
        dropped = remove_hidden_record(state, hwnd) || dropped;
        shows.show_as_it_is(hwnd, pid);
    }
    log_debug(std::to_string(let_go.size()) +
              " 个窗口在核心的隐藏命令可能尚未生效时被所属程序重新显示，且一直保持显示，现交还给所属程序: " +
              join_numbers_for_log<std::int64_t>(let_go));
    return dropped;
}

}  // namespace veilmark
