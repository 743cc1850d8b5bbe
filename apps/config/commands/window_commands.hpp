// The window recovery tool's and the window list's commands: list_windows,
// window_icons, show_all_windows, show_windows, hide_windows, freeze_pids,
// resume_pids and pssuspend_available, over a port to the system so that
// their decisions can be tested without it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/process_freezing.hpp"
#include "commands/window_visibility.hpp"
#include "veilmark/common/config.hpp"
#include "veilmark/core/shell/tray_badges.hpp"

namespace veilmark::config {

struct WindowCommandsPort {
    // Every listed top-level window, sorted by title.
    std::function<std::vector<WindowInfo>()> list_windows;
    // The shell's large icon of the file as RGBA pixels; none when it cannot be had.
    std::function<std::optional<RgbaImage>(const std::string& path)> file_icon;
    WindowVisibilityPort visibility;
    ProcessFreezingPort processes;
};

// The port to the real system.
WindowCommandsPort system_window_commands_port();

// The list as the page gets it: WindowInfo objects in the list's order.
json::Value window_list_value(const std::vector<WindowInfo>& windows);

// A path the shell may be asked about for an icon: a drive letter, a colon
// and a separator, with no device or network form ("\\server\share",
// "//server", "\\?\UNC\..."): asking the shell about a network path from
// the page would make it reach out to that host with the user's credentials.
// (A drive letter mapped to a share is refused by the system port.)
bool icon_path_allowed(std::string_view path);

// An object from each given path to its icon's PNG data URL. Empty paths,
// repeats (exact text), paths that are not local (icon_path_allowed) and
// paths without an icon get no member.
json::Value window_icons_value(const std::vector<std::string>& paths,
                               const std::function<std::optional<RgbaImage>(const std::string&)>& file_icon);

void install_window_commands(Dispatcher& dispatcher, WindowCommandsPort port);

}  // namespace veilmark::config
