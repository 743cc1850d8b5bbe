// Shows windows for the settings page's end-to-end tests to list, turn into
// rules and have core hide.
//
//   page_window_helper <quit file> <title> [<title>...]
//
// One visible window per title. The helper ends once the quit file exists
// (checked every 200 ms), or after five minutes so that one left behind does
// not linger.
#include <windows.h>
#include <shellapi.h>

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkPageWindowHelper";
constexpr DWORD kLifetimeMs = 5 * 60 * 1000;
constexpr DWORD kPollMs = 200;

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kClassName;
    if (!RegisterClassExW(&window_class)) return 3;
    for (int i = 2; i < argc; ++i) {
        HWND window = CreateWindowExW(0, kClassName, argv[i], WS_OVERLAPPEDWINDOW, 40 + 30 * i, 40 + 30 * i, 320,
                                      200, nullptr, nullptr, window_class.hInstance, nullptr);
        if (!window) return 4;
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }

    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kLifetimeMs && !exists(argv[1])) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
