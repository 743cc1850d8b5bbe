/*
 * Starts the browser as an app window inside a kill-on-close job, then drives its top-level window
 * from the UI thread. BrowserWindowOps finds that window lazily among the process's visible
 * unowned top-level windows and caches it until IsWindow fails. It centres the window the first
 * time it finds it. A maximize or restore records the expected zoom so the next is_maximized can
 * wait for it. The move-size hook reaches the ops object through a file-level pointer.
 */
#include "shell/win/browser.hpp"

#include <shellapi.h>

#include <vector>

#include "veilmark/core/shell/command_line.hpp"

namespace veilmark::config {

std::expected<BrowserProcess, std::string> launch_browser(const std::filesystem::path& browser, const std::string& url,
                                                          const std::filesystem::path& profile_dir) {
    // The private profile folder keeps this browser instance apart from the user's own browser
    // session.
    std::vector<std::string> arguments = {
        "--app=" + url,
        "--user-data-dir=" + wide_to_string(profile_dir.wstring()),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-extensions",
        "--disable-sync",
        "--disable-component-update",
        "--disable-background-networking",
    };
    std::wstring line = string_to_wide(command_line(wide_to_string(browser.wstring()), arguments));
    BrowserProcess started;
    // A failed job creation does not stop the launch; the browser then runs without being tied to
    // this program's lifetime.
    started.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (started.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(started.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The standard handle fields stay null and inheritance is off below, so the child receives
    // none of this program's handles.
    startup.dwFlags = STARTF_USESTDHANDLES;  // none of ours
    PROCESS_INFORMATION info{};
    // Starting suspended lets the process join the job before it runs any code, so the processes
    // it starts fall in the job as well.
    if (!CreateProcessW(browser.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info))
        return std::unexpected(last_os_error().text());
    if (started.job) AssignProcessToJobObject(started.job.get(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    started.process.reset(info.hProcess);
    started.pid = info.dwProcessId;
    return started;
}

bool shell_open_url(const std::string& url) {
    std::wstring wide = string_to_wide(url);
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32; smaller values are error codes.
    return result > 32;
}

namespace {

struct Search {
    DWORD pid;
    HWND found;
};

// Enumeration stops at the first visible window of the process that has no owner.
BOOL CALLBACK find_window_of(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Converts from 96-DPI pixels: at 144 DPI, 1120 becomes 1680.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The browser's window belongs to another process, which may hang or be
// suspended: its window is changed with the asynchronous forms, so the UI
// thread never waits on it. A window of this thread (tests) is changed
// directly.
bool of_other_thread(HWND window) { return GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId(); }

void show(HWND window, int command) {
    if (of_other_thread(window)) ShowWindowAsync(window, command);
    else ShowWindow(window, command);
}

void place(HWND window, int x, int y, int width, int height, UINT flags) {
    if (of_other_thread(window)) flags |= SWP_ASYNCWINDOWPOS;
    SetWindowPos(window, nullptr, x, y, width, height, flags | SWP_NOZORDER | SWP_NOACTIVATE);
}

// How long is_maximized waits for a maximize or restore just asked for.
constexpr auto kZoomSettleLimit = std::chrono::milliseconds(500);

UINT window_dpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // GetDpiForWindow is looked up once, at run time. When it is absent or returns 0, the window
    // counts as 96 DPI.
    static auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = get_dpi != nullptr ? get_dpi(window) : 96;
    return dpi == 0 ? 96 : dpi;
}

}  // namespace

HWND BrowserWindowOps::window() {
    // A destroyed window is forgotten, so the search runs again instead of returning a stale
    // handle.
    if (window_ != nullptr && !IsWindow(window_)) window_ = nullptr;
    if (window_ != nullptr) return window_;
    Search search{pid_, nullptr};
    EnumWindows(&find_window_of, reinterpret_cast<LPARAM>(&search));
    window_ = search.found;
    if (window_ != nullptr && !ever_found_) {
        ever_found_ = true;
        UINT dpi = window_dpi(window_);
        int width = scaled(1120, dpi), height = scaled(760, dpi);
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        // Example: a 1920-wide work area and a 1680-wide window give x = left + 120.
        int x = work.left + ((work.right - work.left) - width) / 2;
        int y = work.top + ((work.bottom - work.top) - height) / 2;
        place(window_, x, y, width, height, 0);
    }
    return window_;
}

// Stays false until a window has been found, so the program does not quit while the browser is
// still starting.
bool BrowserWindowOps::window_gone() { return ever_found_ && window() == nullptr; }

void BrowserWindowOps::bring_forward() {
    HWND target = window();
    if (target == nullptr) return;
    if (IsIconic(target)) show(target, SW_RESTORE);
    show(target, SW_SHOW);
    SetForegroundWindow(target);
}

void BrowserWindowOps::enforce_minimum_size() {
    HWND target = window();
    // Only a normal window is grown; maximized and minimized ones are left alone.
    if (target == nullptr || IsZoomed(target) || IsIconic(target)) return;
    RECT rect{};
    if (!GetWindowRect(target, &rect)) return;
    UINT dpi = window_dpi(target);
    // At 120 DPI the floors are 900 x 650, so a 600 x 700 window becomes 900 x 700.
    int width = std::max<int>(rect.right - rect.left, scaled(720, dpi));
    int height = std::max<int>(rect.bottom - rect.top, scaled(520, dpi));
    if (width != rect.right - rect.left || height != rect.bottom - rect.top)
        place(target, 0, 0, width, height, SWP_NOMOVE);
}

namespace {
// The hook's callback has no context argument; one hook exists at a time.
BrowserWindowOps* g_move_size_ops = nullptr;

void CALLBACK on_move_size_end(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD, DWORD) {
    // The hook reports every window of the browser's process, so only the found top-level window
    // triggers the check.
    if (object == OBJID_WINDOW && g_move_size_ops != nullptr && window == g_move_size_ops->window())
        g_move_size_ops->enforce_minimum_size();
}
}  // namespace

MoveSizeEndHook::MoveSizeEndHook(BrowserWindowOps& ops, DWORD pid) {
    // The global is set before hooking so the first callback finds the ops; the destructor clears
    // it after unhooking.
    g_move_size_ops = &ops;
    hook_ = SetWinEventHook(EVENT_SYSTEM_MOVESIZEEND, EVENT_SYSTEM_MOVESIZEEND, nullptr, &on_move_size_end, pid, 0,
                            WINEVENT_OUTOFCONTEXT);
}

MoveSizeEndHook::~MoveSizeEndHook() {
    if (hook_ != nullptr) UnhookWinEvent(hook_);
    g_move_size_ops = nullptr;
}

void BrowserWindowOps::expect_zoom(bool zoomed) {
    expected_zoom_ = zoomed;
    expected_by_ = std::chrono::steady_clock::now() + kZoomSettleLimit;
}

bool BrowserWindowOps::zoomed(HWND target) {
    // A maximize or restore asked for asynchronously may not have happened
    // yet: wait a bounded while for it, so that the answer reflects it.
    if (expected_zoom_) {
        // Polls every 10 ms until the state matches or the deadline passes. The expectation is
        // cleared either way, so only the first query after a change waits.
        while ((IsZoomed(target) != FALSE) != *expected_zoom_ && std::chrono::steady_clock::now() < expected_by_)
            Sleep(10);
        expected_zoom_.reset();
    }
    return IsZoomed(target) != FALSE;
}

Answer BrowserWindowOps::run(std::string_view op, const json::Value& args) {
    HWND target = window();
    // is_maximized answers false when there is no window yet; every other operation answers null
    // then.
    if (op == "is_maximized") return json::Value(target != nullptr && zoomed(target));
    if (target == nullptr) return json::Value(nullptr);
    if (op == "minimize") {
        show(target, SW_MINIMIZE);
    } else if (op == "maximize") {
        show(target, SW_MAXIMIZE);
        expect_zoom(true);
    } else if (op == "unmaximize") {
        show(target, SW_RESTORE);
        expect_zoom(false);
    } else if (op == "toggle_maximize") {
        const bool was = IsZoomed(target) != FALSE;
        show(target, was ? SW_RESTORE : SW_MAXIMIZE);
        expect_zoom(!was);
    } else if (op == "close" || op == "destroy") {
        PostMessageW(target, WM_CLOSE, 0, 0);
    } else if (op == "start_dragging") {
        ReleaseCapture();
        PostMessageW(target, WM_SYSCOMMAND, 0xF012, 0);
    } else if (op == "start_resize_dragging") {
        static constexpr std::pair<std::string_view, WPARAM> kEdges[] = {
            {"West", WMSZ_LEFT},          {"East", WMSZ_RIGHT},         {"North", WMSZ_TOP},
            {"South", WMSZ_BOTTOM},       {"NorthWest", WMSZ_TOPLEFT},  {"NorthEast", WMSZ_TOPRIGHT},
            {"SouthWest", WMSZ_BOTTOMLEFT}, {"SouthEast", WMSZ_BOTTOMRIGHT},
        };
        // A missing, non-string or unknown direction posts nothing; a known name adds its WMSZ
        // code to the posted system command.
        const json::Value* direction = args.find("direction");
        if (direction != nullptr && direction->is_string()) {
            for (const auto& [name, code] : kEdges) {
                if (name == direction->as_string()) {
                    ReleaseCapture();
                    PostMessageW(target, WM_SYSCOMMAND, 0xF000 + code, 0);
                }
            }
        }
    } else if (op == "set_theme") {
        const json::Value* theme = args.find("theme");
        BOOL dark = theme != nullptr && theme->is_string() && theme->as_string() == "dark";
        using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
        // DwmSetWindowAttribute is looked up at run time; if it is missing, the theme change is
        // skipped silently.
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        auto set_attribute = dwm != nullptr ? reinterpret_cast<SetAttributeFn>(reinterpret_cast<void*>(
                                                  GetProcAddress(dwm, "DwmSetWindowAttribute")))
                                            : nullptr;
        if (set_attribute != nullptr) set_attribute(target, 20 /* immersive dark mode */, &dark, sizeof(dark));
    }
    return json::Value(nullptr);
}

}  // namespace veilmark::config
