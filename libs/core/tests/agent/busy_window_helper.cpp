// A program for Veilmark.exe to hide: shown top-level windows with given
// titles, and a heartbeat (a counter in named shared memory that a second
// thread raises every 5 ms) so that a test can tell whether the process is
// frozen.
//
//   busy_window_helper <title> <window count> <quit event> <heartbeat mapping> [<child heartbeat mapping>]
//                      [--hide-delay=<ms>] [--show-delay=<ms>] [--gate=<semaphore>]
//                      [--extra-window=<event>] [--hang=<event>] [--self-hide=<event>]
//
// Windows are titled "<title> 1", "<title> 2", ...; the helper ends when the
// quit event is set, or with its test program, whose job ends everything it
// started. Its own time limit is only a last resort, past the longest time
// any test program may run, so that however slow a busy machine makes a test,
// the helper never ends (and takes its windows with it) in the middle of it.
// With a child heartbeat it first starts a copy of itself as its child, with
// no window and that heartbeat. With a hide delay it is a slow program: each
// of its windows takes that long to hide, and with a show delay to show.
// With a gate, once its windows are up, each window changes its visibility
// only with a permit of that semaphore: a program whose every step the test
// lets through. Each time the extra-window event is set, it opens one more
// window ("<title> extra") or, when that is open, closes it, at once: that
// window belongs to a thread of its own, so it neither waits behind the
// commands queued for the numbered windows nor takes their delays. Each time the
// hang event is set, its windows stop responding for 8 s. Each time the
// self-hide event is set, it hides the one of its numbered windows that
// came on screen last and still shows, as a program that closes a window to
// its tray icon does.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper_window_loop.hpp"

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkBusyWindowHelper";
constexpr std::wstring_view kHideDelayFlag = L"--hide-delay=";
constexpr std::wstring_view kShowDelayFlag = L"--show-delay=";
constexpr std::wstring_view kGateFlag = L"--gate=";
constexpr std::wstring_view kExtraWindowFlag = L"--extra-window=";
constexpr std::wstring_view kHangFlag = L"--hang=";
constexpr std::wstring_view kSelfHideFlag = L"--self-hide=";
// Beyond the longest test time limit (1500 s).
constexpr DWORD kLastResortLifetimeMs = 30 * 60 * 1000;
constexpr DWORD kHangMs = 8000;
// What the thread that watches the events does: the toggle of the extra
// window itself, the others posted to the main thread.
constexpr UINT kToggleExtraWindow = WM_APP + 1;
constexpr UINT kHang = WM_APP + 2;
constexpr UINT kHideOneItself = WM_APP + 3;

DWORD g_main_thread = 0;  // the thread of the numbered windows
DWORD g_hide_delay_ms = 0;
DWORD g_show_delay_ms = 0;
HANDLE g_gate = nullptr;  // set once the windows are up
// The windows in the order they last came on screen, the latest at the back.
std::vector<HWND> g_shown_order;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SHOWWINDOW && GetCurrentThreadId() == g_main_thread) {
        if (g_gate) WaitForSingleObject(g_gate, kLastResortLifetimeMs);
        const DWORD delay = wparam ? g_show_delay_ms : g_hide_delay_ms;
        if (delay != 0) Sleep(delay);
        if (wparam) {
            std::erase(g_shown_order, window);
            g_shown_order.push_back(window);
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_window(const std::wstring& title, int place) {
    HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 60 + 30 * place,
                                  60 + 30 * place, 240, 140, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

// Waits for the extra-window, hang and self-hide events: opens or closes the
// extra window itself, and tells the main thread of the others.
void watch_events(HANDLE extra_window_event, HANDLE hang, HANDLE self_hide, const std::wstring& extra_title,
                  int extra_place, const std::atomic<bool>& running) {
    HANDLE events[3];
    UINT messages[3];
    DWORD count = 0;
    if (extra_window_event) {
        events[count] = extra_window_event;
        messages[count++] = kToggleExtraWindow;
    }
    if (hang) {
        events[count] = hang;
        messages[count++] = kHang;
    }
    if (self_hide) {
        events[count] = self_hide;
        messages[count++] = kHideOneItself;
    }
    if (count == 0) return;
    HWND extra_window = nullptr;
    while (running.load()) {
        const DWORD result = MsgWaitForMultipleObjects(count, events, FALSE, 100, QS_ALLINPUT);
        if (result < WAIT_OBJECT_0 + count) {
            const UINT message = messages[result - WAIT_OBJECT_0];
            if (message != kToggleExtraWindow) {
                PostThreadMessageW(g_main_thread, message, 0, 0);
            } else if (extra_window) {
                DestroyWindow(extra_window);
                extra_window = nullptr;
            } else {
                extra_window = create_window(extra_title, extra_place);
            }
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (extra_window) DestroyWindow(extra_window);
}

HANDLE open_event(const wchar_t* name) { return OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name); }

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 5) return 2;
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!quit) return 3;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), argv[4]);
    if (!mapping) return 4;
    auto* beat = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    if (!beat) return 5;

    const wchar_t* child_beat = nullptr;
    HANDLE gate = nullptr;
    HANDLE extra_window_event = nullptr;
    HANDLE hang_event = nullptr;
    HANDLE self_hide_event = nullptr;
    for (int i = 5; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        auto value = [&](std::wstring_view flag) { return argv[i] + flag.size(); };
        if (argument.starts_with(kHideDelayFlag)) {
            g_hide_delay_ms = static_cast<DWORD>(_wtoi(value(kHideDelayFlag)));
        } else if (argument.starts_with(kShowDelayFlag)) {
            g_show_delay_ms = static_cast<DWORD>(_wtoi(value(kShowDelayFlag)));
        } else if (argument.starts_with(kGateFlag)) {
            gate = OpenSemaphoreW(SYNCHRONIZE, FALSE, value(kGateFlag));
            if (!gate) return 8;
        } else if (argument.starts_with(kExtraWindowFlag)) {
            if (!(extra_window_event = open_event(value(kExtraWindowFlag)))) return 9;
        } else if (argument.starts_with(kHangFlag)) {
            if (!(hang_event = open_event(value(kHangFlag)))) return 10;
        } else if (argument.starts_with(kSelfHideFlag)) {
            if (!(self_hide_event = open_event(value(kSelfHideFlag)))) return 11;
        } else {
            child_beat = argv[i];
        }
    }

    if (child_beat) {
        PROCESS_INFORMATION child{};
        if (!veilmark::helper::start_self(L"child 0 " + std::wstring(argv[3]) + L" " + child_beat, child)) return 7;
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }

    std::atomic<bool> running{true};
    std::thread heart([&] {
        while (running.load()) {
            InterlockedIncrement(beat);
            Sleep(5);
        }
    });

    g_main_thread = GetCurrentThreadId();
    veilmark::helper::register_window_class(kClassName, window_procedure);
    const int count = _wtoi(argv[2]);
    std::vector<HWND> numbered;
    for (int i = 1; i <= count; ++i) {
        HWND window = create_window(std::wstring(argv[1]) + L" " + std::to_wstring(i), i);
        if (!window) return 6;
        numbered.push_back(window);
    }
    g_gate = gate;

    std::thread watcher(watch_events, extra_window_event, hang_event, self_hide_event, std::wstring(argv[1]) + L" extra",
                        count + 1, std::cref(running));
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kLastResortLifetimeMs) break;
        const DWORD result = MsgWaitForMultipleObjects(1, &quit, FALSE, kLastResortLifetimeMs - elapsed, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.hwnd == nullptr && message.message == kHideOneItself) {
                for (auto it = g_shown_order.rbegin(); it != g_shown_order.rend(); ++it) {
                    if (std::ranges::find(numbered, *it) == numbered.end() || !IsWindowVisible(*it)) continue;
                    ShowWindow(*it, SW_HIDE);
                    break;
                }
                continue;
            }
            if (message.hwnd == nullptr && message.message == kHang) {
                Sleep(kHangMs);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    running.store(false);
    heart.join();
    watcher.join();
    return 0;
}
