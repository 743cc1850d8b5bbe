// A second process that owns one hidden top-level window, for the recovery
// liveness tests.
//
//   hidden_window_helper <title> <quit event>
//
// Creates the window (never shown), then waits until the quit event is set;
// a helper left behind ends by itself after a minute.
#include <windows.h>
#include <shellapi.h>

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkHiddenWindowHelper";
constexpr DWORD kLifetimeMs = 60000;

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!quit) return 3;

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, kClassName, argv[1], WS_OVERLAPPEDWINDOW, 40, 40, 200, 120, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return 4;

    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kLifetimeMs) break;
        const DWORD result = MsgWaitForMultipleObjects(1, &quit, FALSE, kLifetimeMs - elapsed, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
