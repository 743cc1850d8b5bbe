// The window benchmarks' second process: opens N plain visible windows, sets
// the ready event and serves them until the quit event is set or the
// benchmark that started it has ended.
//
//   bench_windows <count> <ready event> <quit event> <benchmark's pid>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "bench_windows.hpp"

int main() {
    using veilmark::bench::kBenchWindowClass;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 5) return 2;
    const int count = _wtoi(argv[1]);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    HANDLE benchmark = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(argv[4])));
    if (!ready || !quit || !benchmark) return 3;

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kBenchWindowClass;
    RegisterClassExW(&window_class);
    for (int i = 0; i < count; ++i) {
        const std::wstring title = L"bench window " + std::to_wstring(i);
        HWND window = CreateWindowExW(0, kBenchWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, 20 + i % 50,
                                      20 + i % 50, 240, 160, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window) return 4;
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    SetEvent(ready);

    const HANDLE waits[] = {quit, benchmark};
    while (MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 2) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
