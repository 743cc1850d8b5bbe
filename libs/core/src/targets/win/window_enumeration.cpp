#include "veilmark/core/targets/window_enumeration.hpp"

#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_list.hpp"

#include <unordered_map>

namespace veilmark {
namespace {

bool is_listed(HWND window) {
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    // GetWindow gives null both for an unowned window and on failure.
    const HWND owner = GetWindow(window, GW_OWNER);
    return owner == nullptr || (ex_style & WS_EX_APPWINDOW) != 0;
}

struct Collection {
    std::vector<WindowInfo> windows;
    // Each process is opened once per enumeration, however many windows it
    // has (a program with thousands of windows would otherwise cost as many
    // process openings).
    std::unordered_map<std::uint32_t, std::string> paths;
};

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    auto& collection = *reinterpret_cast<Collection*>(param);
    if (!is_listed(window)) return TRUE;
    WindowInfo info;
    info.visible = IsWindowVisible(window) != FALSE;
    info.title = window_title(window);
    info.PID = window_process_id(window);
    auto [known, added] = collection.paths.try_emplace(info.PID);
    if (added) known->second = process_image_path_or_empty(info.PID);
    info.path = known->second;
    info.process = std::string(file_name_of(info.path));
    info.hwnd = window_handle_value(window);
    collection.windows.push_back(std::move(info));
    return TRUE;
}

struct ShowingSearch {
    std::unordered_set<std::uint32_t> pids;
    std::uint32_t only = 0;  // 0: every process
};

BOOL CALLBACK collect_showing(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<ShowingSearch*>(param);
    if (!IsWindowVisible(window)) return TRUE;
    const std::uint32_t pid = window_process_id(window);
    if (search.only != 0 && pid != search.only) return TRUE;
    search.pids.insert(pid);
    // One window is enough when a single process is asked about.
    return search.only == 0 ? TRUE : FALSE;
}

}  // namespace

std::unordered_set<std::uint32_t> processes_showing_windows() {
    ShowingSearch search;
    EnumWindows(collect_showing, reinterpret_cast<LPARAM>(&search));
    return std::move(search.pids);
}

bool process_shows_window(std::uint32_t pid) {
    if (pid == 0) return false;
    ShowingSearch search;
    search.only = pid;
    EnumWindows(collect_showing, reinterpret_cast<LPARAM>(&search));
    return search.pids.contains(pid);
}

std::vector<WindowInfo> enumerate_windows() {
    Collection collection;
    // A failure leaves what was collected so far, which is used as it is.
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&collection));
    std::vector<WindowInfo> windows = std::move(collection.windows);
    fill_missing_process_names(windows, snapshot_processes);
    sort_windows_by_title(windows);
    return windows;
}

std::string window_title(HWND window) {
    // Most titles fit a small buffer: read at once, one call per window
    // (each is a round trip to the window system); a title that fills it is
    // read again at its full length.
    wchar_t small[256];
    const int small_read = GetWindowTextW(window, small, 256);
    if (small_read < 1) return std::string(kUntitledTitle);
    if (small_read < 255) {
        std::string title = wide_to_string(std::wstring_view(small, static_cast<std::size_t>(small_read)));
        return title.empty() ? std::string(kUntitledTitle) : title;
    }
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
