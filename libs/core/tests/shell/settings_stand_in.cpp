// Stands in for the settings program in tests (copied as config.exe). Told by
// its environment what to do:
//   VEILMARK_STANDIN_RECORD  a file to which it appends one line per start:
//                            its arguments joined by '|'
//   VEILMARK_STANDIN_CHILD   a program to start, as the settings program
//                            starts the browser that shows its page
//   VEILMARK_STANDIN_QUIT    a manual-reset event: it stays until it is set
//   VEILMARK_STANDIN_LOOK_FOR  a window title: the line it records ends with
//                            "#shown" when a visible window of that title
//                            exists at its start, else "#hidden"
// It ends by itself after a minute.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[2048];
    const DWORD length = GetEnvironmentVariableW(name, value, 2048);
    return length > 0 && length < 2048 ? std::wstring(value, length) : std::wstring();
}

void record_arguments(const std::wstring& file) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring line;
    for (int i = 1; argv && i < argc; ++i) line += (i > 1 ? L"|" : L"") + std::wstring(argv[i]);
    if (const std::wstring title = variable(L"VEILMARK_STANDIN_LOOK_FOR"); !title.empty()) {
        HWND page = FindWindowW(nullptr, title.c_str());
        line += page && IsWindowVisible(page) ? L"#shown" : L"#hidden";
    }
    line += L"\n";
    HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    char bytes[4096];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes, 4096,
                                         nullptr, nullptr);
    DWORD written = 0;
    WriteFile(out, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(out);
}

}  // namespace

int main() {
    if (const std::wstring file = variable(L"VEILMARK_STANDIN_RECORD"); !file.empty()) record_arguments(file);
    HANDLE quit = nullptr;
    if (const std::wstring name = variable(L"VEILMARK_STANDIN_QUIT"); !name.empty())
        quit = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (const std::wstring child = variable(L"VEILMARK_STANDIN_CHILD"); !child.empty()) {
        std::wstring command = L"\"" + child + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info))
            return 3;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    if (quit) WaitForSingleObject(quit, 60000);
    return 0;
}
