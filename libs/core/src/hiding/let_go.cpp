/*
 * Gives a window back to its program. Its hidden record is removed. If the core had hidden it (a
 * non-Skip record exists) or a command for it is still on its way, a show-as-it-is command is
 * queued in the shared batch behind the commands still pending.
 */
#include "veilmark/core/hiding/let_go.hpp"

#include <algorithm>

namespace veilmark {

bool let_go_of_shown_window(HiddenState& state, WindowOps& windows, WindowBatch& shows, std::int64_t hwnd) {
    const auto record = std::ranges::find_if(
        state.hidden, [&](const Target& t) { return t.hwnd == hwnd && t.restore != RestoreMode::Skip; });
    const WindowOnItsWay* coming = state.on_their_way.find(hwnd);
    const bool given_by_core = record != state.hidden.end() || coming;
    // The pid comes from the hidden record first, then from the pending entry, and is 0 when
    // neither exists.
    const std::uint32_t pid = record != state.hidden.end() ? record->pid : coming ? coming->pid : 0;
    const bool dropped = remove_hidden_record(state, hwnd);
    if (given_by_core) show_behind_cores_commands(state, windows, shows, hwnd, pid);
    return dropped;
}

void show_behind_cores_commands(HiddenState& state, WindowOps& windows, WindowBatch& shows, std::int64_t hwnd,
                                std::uint32_t pid) {
    // Counted behind a hide that may be, unless an entry already counts
    // what is to come.
    state.on_their_way.hide_may_be_on_its_way(hwnd, pid, windows.now());
    shows.show_as_it_is(hwnd, pid);
}

}  // namespace veilmark
