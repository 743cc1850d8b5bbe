// The benchmark's second process: opens N plain visible windows, sets the
// ready event and serves them until the quit event is set (at most ten
// minutes).
//
//   bench_hiding_windows <count> <ready event> <quit event>
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4) return 2;
    const int count = _wtoi(argv[1]);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !quit) return 3;

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VeilmarkBenchWindow";
    RegisterClassExW(&window_class);
    for (int i = 0; i < count; ++i) {
        const std::wstring title = L"bench window " + std::to_wstring(i);
        HWND window = CreateWindowExW(0, L"VeilmarkBenchWindow", title.c_str(), WS_OVERLAPPEDWINDOW, 20 + i % 50,
                                      20 + i % 50, 240, 160, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window) return 4;
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    SetEvent(ready);

    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 600000) {
        if (MsgWaitForMultipleObjects(1, &quit, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
