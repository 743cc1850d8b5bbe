// Stands in for pssuspend64.exe beside a Veilmark.exe under test: suspending
// works at once, resuming ("-r") never finishes (the process stays
// suspended), so that only core's own fallback can thaw it. Each start is
// noted in pssuspend-runs.txt beside the program as a line
// "<GetTickCount64> <r|s> <pid>", so that a test can tell when it ran.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note_start(bool resume, const char* pid) {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    if (length == 0) return;
    std::wstring path(self, length);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"pssuspend-runs.txt";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line =
        std::to_string(GetTickCount64()) + (resume ? " r " : " s ") + std::string(pid) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
    bool resume = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0) resume = true;
    note_start(resume, argv[argc - 1]);
    if (resume) {
        Sleep(30000);
        return 0;
    }
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[argc - 1], nullptr, 10));
    HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid);
    if (!process) return 1;
    using Call = LONG(NTAPI*)(HANDLE);
    auto suspend = reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess")));
    const bool done = suspend && suspend(process) >= 0;
    CloseHandle(process);
    return done ? 0 : 1;
}
