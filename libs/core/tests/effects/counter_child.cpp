// A child process that keeps counting: it writes a rising number to the file
// named by its first argument every few milliseconds, for at most a minute.
// With "--window <event name>" it also shows a top-level window of its own
// (without taking the focus) and hides it once that named event is set.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void write_count(const std::wstring& path, unsigned long count) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lu", count);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

HWND show_own_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VeilmarkCounterChild";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"counter_child", WS_OVERLAPPEDWINDOW, 40, 40, 240,
                                  120, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring path = argv[1];
    HANDLE hide = nullptr;
    HWND window = nullptr;
    if (argc >= 4 && std::wstring(argv[2]) == L"--window") {
        hide = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
        if (!hide) return 3;
        window = show_own_window();
        if (!window) return 4;
    }
    const ULONGLONG end = GetTickCount64() + 60000;
    bool hidden = false;
    for (unsigned long count = 1; GetTickCount64() < end; ++count) {
        write_count(path, count);
        if (!window || hidden) {
            Sleep(5);
        } else if (MsgWaitForMultipleObjects(1, &hide, FALSE, 5, QS_ALLINPUT) == WAIT_OBJECT_0) {
            ShowWindow(window, SW_HIDE);
            hidden = true;
        }
        if (window) pump_messages();
    }
    if (hide) CloseHandle(hide);
    return 0;
}
