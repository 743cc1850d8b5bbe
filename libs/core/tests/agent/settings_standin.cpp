// Stands in for the settings program beside a Veilmark.exe under test: each
// start appends one line with its arguments to "settings-starts.txt" in its
// own folder, then ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    std::wstring folder(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size()));
    folder.resize(length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    std::string line = "start";
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        for (const wchar_t* c = argv[i]; *c; ++c) line += static_cast<char>(*c);
    }
    line += '\n';
    const std::wstring log = folder + L"settings-starts.txt";
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
