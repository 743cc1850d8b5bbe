// Stands in for the browser that veilmark-config.exe starts (VEILMARK_BROWSER):
// announces the page's address from --app=… in the file named by
// KEYCAP_BROWSER_URL_FILE, shows one window, takes the foreground and
// counts the key messages that reach it. WM_APP+1 answers that count. With
// KEYCAP_BROWSER_CLOSE_DELAY_MS set, a close request ends the window only
// that many milliseconds later (a browser running its page's unload).
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

LONG g_key_messages = 0;
UINT g_close_delay_ms = 0;
constexpr UINT_PTR kCloseTimer = 1;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            ++g_key_messages;
            return 0;
        case WM_APP + 1:
            return g_key_messages;
        case WM_CLOSE:
            if (g_close_delay_ms == 0) return DefWindowProcW(window, message, wparam, lparam);
            SetTimer(window, kCloseTimer, g_close_delay_ms, nullptr);
            return 0;
        case WM_TIMER:
            if (wparam == kCloseTimer) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

void announce(const std::wstring& url) {
    wchar_t file[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"KEYCAP_BROWSER_URL_FILE", file, MAX_PATH) == 0) return;
    std::wstring temporary = std::wstring(file) + L".tmp";
    HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    std::string line = "VEILMARK_URL ";
    for (wchar_t c : url) line.push_back(static_cast<char>(c));  // the address is ASCII
    line += "\n";
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(out);
    MoveFileExW(temporary.c_str(), file, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
    wchar_t delay[16] = {};
    if (GetEnvironmentVariableW(L"KEYCAP_BROWSER_CLOSE_DELAY_MS", delay, 16) > 0)
        g_close_delay_ms = static_cast<UINT>(wcstoul(delay, nullptr, 10));
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv != nullptr && i < count; ++i) {
        std::wstring argument = argv[i];
        if (argument.starts_with(L"--app=")) announce(argument.substr(6));
    }
    if (argv != nullptr) LocalFree(argv);

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KeycapTestBrowserWindow";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Settings page", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  100, 100, 640, 480, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return 2;
    SetForegroundWindow(window);
    SetFocus(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
