// Stands in for pssuspend64.exe beside a Veilmark.exe under test: suspending
// works at once, resuming ("-r") never finishes (the process stays
// suspended), so that only core's own fallback can thaw it.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    bool resume = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0) resume = true;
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
