/*
 * Shows and hides windows by first asking core, over a single pipe attempt, to release or adopt
 * them. When core does not take the command, it falls back to ShowWindow on each handle.
 */
#include "commands/window_visibility.hpp"

namespace veilmark::config {

namespace {

void show_each(const WindowVisibilityPort& port, const std::vector<std::int64_t>& hwnds, bool show) {
    for (const std::int64_t hwnd : hwnds) port.show_window(hwnd, show);
}

}  // namespace

Answer show_windows(const WindowVisibilityPort& port, const std::vector<std::int64_t>& hwnds) {
    // For example, with no core running, send_once_ok fails and each handle is shown directly.
    // Both paths answer null.
    if (!port.send_once_ok(Command(Command::ReleaseWindows{hwnds}))) show_each(port, hwnds, true);
    return json::Value(nullptr);
}

Answer hide_windows(const WindowVisibilityPort& port, const std::vector<std::int64_t>& hwnds) {
    if (!port.send_once_ok(Command(Command::AdoptWindows{hwnds}))) show_each(port, hwnds, false);
    return json::Value(nullptr);
}

Answer show_all_windows(const WindowVisibilityPort& port) {
    // Showing all windows has no fallback: the text of notify's failure becomes the command's
    // error.
    if (auto reply = port.notify(Command(Command::Show{})); !reply) return std::unexpected(std::move(reply.error()));
    return json::Value(nullptr);
}

}  // namespace veilmark::config
