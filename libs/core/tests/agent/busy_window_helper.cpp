// A program for Veilmark.exe to hide: shown top-level windows with given
// titles, and a heartbeat (a counter in named shared memory that a second
// thread raises every 5 ms) so that a test can tell whether the process is
// frozen.
//
//   busy_window_helper <title> <window count> <quit event> <heartbeat mapping> [<child heartbeat mapping>]
//                      [--hide-delay=<ms>]
//
// Windows are titled "<title> 1", "<title> 2", ...; the helper ends when the
// quit event is set, or with its test program, whose job ends everything it
// started. Its own time limit is only a last resort, past the longest time
// any test program may run, so that however slow a busy machine makes a test,
// the helper never ends (and takes its windows with it) in the middle of it.
// With a child heartbeat it first starts a copy of itself as its child, with
// no window and that heartbeat. With a hide delay it is a slow program: each
// of its windows takes that long to hide.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "helper_window_loop.hpp"

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkBusyWindowHelper";
constexpr std::wstring_view kHideDelayFlag = L"--hide-delay=";

DWORD g_hide_delay_ms = 0;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SHOWWINDOW && wparam == FALSE && g_hide_delay_ms != 0) Sleep(g_hide_delay_ms);
    return DefWindowProcW(window, message, wparam, lparam);
}
// Beyond the longest test time limit (900 s).
constexpr DWORD kLastResortLifetimeMs = 20 * 60 * 1000;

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
    for (int i = 5; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        if (argument.starts_with(kHideDelayFlag)) {
            g_hide_delay_ms = static_cast<DWORD>(_wtoi(argv[i] + kHideDelayFlag.size()));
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

    veilmark::helper::register_window_class(kClassName, window_procedure);
    const int count = _wtoi(argv[2]);
    for (int i = 1; i <= count; ++i) {
        const std::wstring title = std::wstring(argv[1]) + L" " + std::to_wstring(i);
        HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 60 + 30 * i, 60 + 30 * i, 240,
                                      140, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window) return 6;
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }

    veilmark::helper::pump_messages_until(quit, kLastResortLifetimeMs);
    running.store(false);
    heart.join();
    return 0;
}
