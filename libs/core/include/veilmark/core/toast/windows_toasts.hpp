// Windows toast notifications for the toast thread: the COM apartment, the
// application user model id, the Start-menu shortcut and the toast itself.
// Windows only.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/core/toast/toast_shortcut.hpp"
#include "veilmark/core/toast/toast_thread.hpp"

namespace veilmark {

struct WindowsToastSettings {
    // Where shortcuts are looked for and written; none: the Start menu's
    // Programs folders.
    std::optional<ShortcutFolders> folders;
    // The program the shortcut starts; none: the running executable.
    std::optional<std::filesystem::path> executable;
    std::chrono::milliseconds settle_wait = kShortcutSettleWait;
};

// Made on the toast thread: enters a single-threaded COM apartment and gives
// the process the application user model id; left again when destroyed.
std::unique_ptr<ToastPresenter> make_windows_toast_presenter(WindowsToastSettings settings);

// The shell operations of the shortcut set-up, through IShellLinkW.
std::unique_ptr<ShortcutShell> make_windows_shortcut_shell(std::chrono::milliseconds settle_wait);

// Shows one toast for the application user model id; the error is a text.
std::expected<void, std::string> show_toast(std::string_view title, std::string_view body);

// Whether a toast notifier for the id can be made and its setting read.
bool aumid_claimed();

}  // namespace veilmark
