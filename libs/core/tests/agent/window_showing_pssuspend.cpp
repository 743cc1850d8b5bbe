// Stands in for pssuspend64.exe beside a Veilmark.exe under test: its first
// suspend of a process first brings one of that process's hidden windows
// (titled "VeilmarkE2E ...") back on screen, and waits until it shows, as if
// the program had shown a window of its own just as it was frozen; every
// later run suspends or resumes ("-r") the process at once. Each start is
// noted in pssuspend-runs.txt beside the program as a line "<r|s> <pid>".
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring runs_file() {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"pssuspend-runs.txt";
}

// Notes the start; whether it is the first suspend noted.
bool note_start(bool resume, const char* pid) {
    const std::wstring path = runs_file();
    const bool first_suspend = !resume && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string line = std::string(resume ? "r " : "s ") + pid + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return first_suspend;
}

struct Search {
    DWORD pid = 0;
    HWND found = nullptr;
};

BOOL CALLBACK find_hidden_window(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search.pid || IsWindowVisible(window)) return TRUE;
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (std::wcsncmp(title, L"VeilmarkE2E", 11) != 0) return TRUE;
    search.found = window;
    return FALSE;
}

bool call(HANDLE process, const char* name) {
    using Call = LONG(NTAPI*)(HANDLE);
    auto entry = reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
    return entry && entry(process) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    bool resume = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0) resume = true;
    const bool first_suspend = note_start(resume, argv[argc - 1]);
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[argc - 1], nullptr, 10));
    if (first_suspend) {
        Search search{pid, nullptr};
        EnumWindows(find_hidden_window, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            ShowWindowAsync(search.found, SW_SHOWNOACTIVATE);
            for (int look = 0; look < 1000 && !IsWindowVisible(search.found); ++look) Sleep(10);
        }
    }
    HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid);
    if (!process) return 1;
    const bool done = call(process, resume ? "NtResumeProcess" : "NtSuspendProcess");
    CloseHandle(process);
    return done ? 0 : 1;
}
