// Shows windows for the settings page's end-to-end tests to list, turn into
// rules and have core hide.
//
//   page_window_helper [--status <status file>] <quit file> <title> [<title>...]
//
// One visible window per title. The helper ends once the quit file exists
// (checked every 200 ms), or after five minutes so that one left behind does
// not linger. With --status it rewrites the status file on every turn of its
// loop: "beat <n>" (a counter that stops while the process is frozen), then
// one line per window, "visible 1" or "visible 0".
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkPageWindowHelper";
constexpr DWORD kLifetimeMs = 5 * 60 * 1000;
constexpr DWORD kPollMs = 200;

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Written beside and moved over the file, so that a reader never sees half of it.
void write_status(const std::wstring& file, unsigned long beat, const std::vector<HWND>& windows) {
    std::string text = "beat " + std::to_string(beat) + "\n";
    for (HWND window : windows) text += IsWindowVisible(window) ? "visible 1\n" : "visible 0\n";
    const std::wstring partial = file + L".partial";
    HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const bool ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(out);
    if (ok) MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    int first = 1;
    const wchar_t* status_file = nullptr;
    if (argc > 2 && std::wstring(argv[1]) == L"--status") {
        status_file = argv[2];
        first = 3;
    }
    if (argc < first + 2) return 2;
    const wchar_t* quit_file = argv[first];

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kClassName;
    if (!RegisterClassExW(&window_class)) return 3;
    std::vector<HWND> windows;
    for (int i = first + 1; i < argc; ++i) {
        HWND window = CreateWindowExW(0, kClassName, argv[i], WS_OVERLAPPEDWINDOW, 40 + 30 * i, 40 + 30 * i, 320,
                                      200, nullptr, nullptr, window_class.hInstance, nullptr);
        if (!window) return 4;
        ShowWindow(window, SW_SHOWNOACTIVATE);
        windows.push_back(window);
    }

    const DWORD start = GetTickCount();
    unsigned long beat = 0;
    while (GetTickCount() - start < kLifetimeMs && !exists(quit_file)) {
        if (status_file) write_status(status_file, ++beat, windows);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
