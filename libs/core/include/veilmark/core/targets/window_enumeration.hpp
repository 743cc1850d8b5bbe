// A fresh look at the desktop's top-level windows. Windows only; nothing is
// cached between calls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/recovery_types.hpp"

namespace veilmark {

// The handle as WindowInfo and Target store it, and back.
inline std::int64_t window_handle_value(HWND window) {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window));
}
inline HWND window_from_handle_value(std::int64_t value) {
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(value));
}

// Every top-level window except owned ones without WS_EX_APPWINDOW, hidden
// and untitled ones included, sorted by title (UTF-8 bytes, stable, so equal
// titles keep the Z order). A window whose image path cannot be read gets its
// process name from one process snapshot.
std::vector<WindowInfo> enumerate_windows();

// The window's text, or the untitled text when it has none or cannot be read.
std::string window_title(HWND window);

// The id of the process that owns the window, 0 when it reports none.
std::uint32_t window_process_id(HWND window);

// Minimized, Maximized or Normal: a show state stored as a restore mode.
RestoreMode window_show_state(HWND window);

// The processes with a visible top-level window (minimized ones count, and
// so do owned ones: any of them shows the program on screen or in the
// taskbar). One pass over the windows; no window is sent anything.
std::unordered_set<std::uint32_t> processes_showing_windows();
// Whether the process has a visible top-level window, by the same rule.
bool process_shows_window(std::uint32_t pid);

// The foreground window's handle value, 0 when there is none.
std::int64_t foreground_window_value();

}  // namespace veilmark
