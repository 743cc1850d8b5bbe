// show_windows, hide_windows and show_all_windows: core is asked first, so
// that a window it hid comes back with its show state and a window handed to
// it stays among its hidden windows; when core does not accept, the windows
// are shown or hidden here, plainly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark::config {

struct WindowVisibilityPort {
    // One attempt; true exactly for an `ok` reply.
    std::function<bool(const Command&)> send_once_ok;
    // The default client (25 attempts); any reply, or the transport's error text.
    std::function<std::expected<Response, std::string>(const Command&)> notify;
    // ShowWindow with SW_SHOW or SW_HIDE; the result is not looked at.
    std::function<void(std::int64_t hwnd, bool show)> show_window;
};

// release_windows to core; unless it answers `ok`, SW_SHOW on every handle
// in order. Always null.
Answer show_windows(const WindowVisibilityPort& port, const std::vector<std::int64_t>& hwnds);
// adopt_windows to core; unless it answers `ok`, SW_HIDE on every handle in
// order. Always null.
Answer hide_windows(const WindowVisibilityPort& port, const std::vector<std::int64_t>& hwnds);
// show to core: null for any reply, the transport's error text otherwise.
Answer show_all_windows(const WindowVisibilityPort& port);

}  // namespace veilmark::config
