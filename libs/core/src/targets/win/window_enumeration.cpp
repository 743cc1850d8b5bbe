#include "veilmark/core/targets/window_enumeration.hpp"

#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_list.hpp"

namespace veilmark {
namespace {

bool is_listed(HWND window) {
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    // GetWindow gives null both for an unowned window and on failure.
    const HWND owner = GetWindow(window, GW_OWNER);
    return owner == nullptr || (ex_style & WS_EX_APPWINDOW) != 0;
}

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    auto& windows = *reinterpret_cast<std::vector<WindowInfo>*>(param);
    if (!is_listed(window)) return TRUE;
    WindowInfo info;
    info.visible = IsWindowVisible(window) != FALSE;
    info.title = window_title(window);
    info.PID = window_process_id(window);
    info.path = process_image_path_or_empty(info.PID);
    info.process = std::string(file_name_of(info.path));
    info.hwnd = window_handle_value(window);
    windows.push_back(std::move(info));
    return TRUE;
}

}  // namespace

std::vector<WindowInfo> enumerate_windows() {
    std::vector<WindowInfo> windows;
    // A failure leaves what was collected so far, which is used as it is.
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    fill_missing_process_names(windows, snapshot_processes);
    sort_windows_by_title(windows);
    return windows;
}

std::string window_title(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length < 1) return std::string(kUntitledTitle);
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int read = GetWindowTextW(window, buffer.data(), length + 1);
    if (read < 1) return std::string(kUntitledTitle);
    std::string title = wide_to_string(std::wstring_view(buffer.data(), static_cast<std::size_t>(read)));
    return title.empty() ? std::string(kUntitledTitle) : title;
}

std::uint32_t window_process_id(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

RestoreMode window_show_state(HWND window) {
    if (IsIconic(window)) return RestoreMode::Minimized;
    if (IsZoomed(window)) return RestoreMode::Maximized;
    return RestoreMode::Normal;
}

std::int64_t foreground_window_value() { return window_handle_value(GetForegroundWindow()); }

}  // namespace veilmark
