// The settings window: an app window of Edge or Chrome with a private
// profile, run in a job that ends it with the settings program, and the
// window operations carried out on that browser's window.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/window_ops.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::config {

struct BrowserProcess {
    UniqueHandle process;
    UniqueHandle job;  // kill-on-close: the browser ends with this program
    DWORD pid = 0;
};

// Starts the browser directly (its parent is this program), with none of
// this program's handles, on `url` as an app window with the profile folder.
std::expected<BrowserProcess, std::string> launch_browser(const std::filesystem::path& browser, const std::string& url,
                                                          const std::filesystem::path& profile_dir);

// Opens the address with the shell (no browser found).
bool shell_open_url(const std::string& url);

// Operations on the visible top-level window of one process, found on first
// need; centred at 1120 x 760 (DPI-scaled) when first found. Another
// thread's window is changed with ShowWindowAsync and SWP_ASYNCWINDOWPOS (a
// hung browser never holds the UI thread); is_maximized right after a
// maximize or restore waits up to 500 ms for the change.
class BrowserWindowOps final : public WindowOps {
public:
    explicit BrowserWindowOps(DWORD pid) : pid_(pid) {}
    Answer run(std::string_view op, const json::Value& args) override;
    // Finds the window if not yet found; null while there is none.
    HWND window();
    // Restores, shows and foregrounds the window, if any.
    void bring_forward();
    // Keeps the window at least 720 x 520 (after a resize ends).
    void enforce_minimum_size();
    // The window was found once and has been destroyed since.
    bool window_gone();

private:
    void expect_zoom(bool zoomed);
    bool zoomed(HWND target);

    DWORD pid_;
    HWND window_ = nullptr;
    bool ever_found_ = false;
    // The zoom state a maximize or restore just asked for, until when to wait for it.
    std::optional<bool> expected_zoom_;
    std::chrono::steady_clock::time_point expected_by_{};
};

// Enforces the minimum size each time a move or resize of the browser's
// windows ends (EVENT_SYSTEM_MOVESIZEEND). Installed on the UI thread.
class MoveSizeEndHook {
public:
    MoveSizeEndHook(BrowserWindowOps& ops, DWORD pid);
    ~MoveSizeEndHook();
    MoveSizeEndHook(const MoveSizeEndHook&) = delete;
    MoveSizeEndHook& operator=(const MoveSizeEndHook&) = delete;

private:
    HWINEVENTHOOK hook_ = nullptr;
};

}  // namespace veilmark::config
