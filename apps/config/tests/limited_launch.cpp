// Test helper: runs a program with this process's linked (limited) token, so
// that a test reaches a program's non-elevated paths from an elevated test
// process (under Wine every process starts with a full token).
//
//   limited_launch.exe <program> [args...]
//
// The program gets this process's environment and standard handles, runs in
// a job that ends it when this process ends (a test that kills the launcher
// kills the program; the program's own children break away), and its exit
// code becomes this process's. A program path given as a Unix path (as
// node or bash pass it to Wine) is read as a path on drive Z:.
//
// On Windows starting a process with another token needs a privilege that no
// ordinary account holds; this is a test tool, never part of the product.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after the first argument (this program's own path),
// exactly as given, so the program reads back the same arguments.
std::wstring rest_of_command_line() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"') quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t')) break;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// The first argument of a command line, unquoted.
std::wstring first_argument(const std::wstring& line) {
    std::wstring out;
    bool quoted = false;
    for (wchar_t c : line) {
        if (c == L'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == L' ' || c == L'\t')) break;
        out.push_back(c);
    }
    return out;
}

std::wstring windows_path(std::wstring path) {
    if (!path.empty() && path.front() == L'/') {
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        path = L"Z:" + path;
    }
    return path;
}

int fail(const char* what) {
    std::fprintf(stderr, "limited_launch: %s failed (error %lu)\n", what, GetLastError());
    return 125;
}

}  // namespace

int main() {
    std::wstring line = rest_of_command_line();
    if (line.empty()) {
        std::fprintf(stderr, "usage: limited_launch.exe <program> [args...]\n");
        return 2;
    }
    const std::wstring program = windows_path(first_argument(line));

    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return fail("OpenProcessToken");
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    const BOOL got = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &size);
    CloseHandle(own);
    if (!got) return fail("GetTokenInformation(TokenLinkedToken)");

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return fail("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessAsUserW(linked.LinkedToken, program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                              CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    CloseHandle(linked.LinkedToken);
    if (!started) return fail("CreateProcessAsUser");
    AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    // No bound of its own: the caller bounds its wait on this process, and
    // ending this process ends the program through the job.
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(job);
    return static_cast<int>(code);
}
