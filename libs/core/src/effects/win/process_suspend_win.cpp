// The native suspend calls and the outside suspend tool.
#include "veilmark/core/effects/process_suspend.hpp"

#include <windows.h>

#include "veilmark/core/platform/child_process.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

namespace {

using NtProcessCall = LONG(NTAPI*)(HANDLE process);

// Looks up an ntdll export. ntdll is mapped into every process, so no load is needed; the result
// is null if the name is absent.
NtProcessCall ntdll_proc_address(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return nullptr;
    return reinterpret_cast<NtProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

NtProcessCall resolve_nt_suspend_process() {
    // Resolved once per process.
    static const NtProcessCall call = ntdll_proc_address("NtSuspendProcess");
    return call;
}

NtProcessCall resolve_nt_resume_process() {
    static const NtProcessCall call = ntdll_proc_address("NtResumeProcess");
    return call;
}

// The shared body. A missing entry point, a failed open and a failing status each become a
// distinct EffectError that names the call.
std::expected<void, EffectError> nt_suspend_resume(std::uint32_t pid, NtProcessCall call, const char* name) {
    if (!call) return std::unexpected(EffectError::ntdll_missing(name));
    // PROCESS_SUSPEND_RESUME is the one right that both calls need.
    auto process = open_process(PROCESS_SUSPEND_RESUME, pid);
    if (!process) return std::unexpected(EffectError::open_process(process.error().text()));
    const LONG status = call(process->get());
    // Negative statuses fail, and these include warnings as well as errors. Zero and positive
    // statuses pass, the same test as NT_SUCCESS.
    if (status < 0) return std::unexpected(EffectError::nt_status(name, static_cast<std::int32_t>(status)));
    return {};
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // A Windows path cannot hold a double quote, so quoting it is enough;
    // the other arguments are fixed words and process ids.
    std::wstring line = L"\"" + program.wstring() + L"\" -accepteula -nobanner";
    // Each argument is appended unquoted, separated by one space.
    for (const std::string& argument : arguments) line += L" " + string_to_wide(argument);
    return line;
}

EffectError start_failure(const OsError& error) { return EffectError::pssuspend_failed("无法启动进程: " + error.text()); }

}  // namespace

bool pssuspend_present(const std::filesystem::path& folder) {
    // Present means it exists and is not a directory. Any attribute failure, such as a missing
    // path or denied access, counts as absent.
    const DWORD attributes = GetFileAttributesW((folder / kPssuspendFileName).wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::expected<void, EffectError> run_pssuspend(const std::filesystem::path& folder,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit) {
    // Checked here as well, so a direct call fails as pssuspend_missing rather than as a start
    // failure.
    if (!pssuspend_present(folder)) return std::unexpected(EffectError::pssuspend_missing());
    // Made absolute, so the child starts from a full path whatever the working directory is.
    const std::filesystem::path program = std::filesystem::absolute(folder / kPssuspendFileName);

    auto run = run_capturing_output(program, command_line(program, arguments), limit);
    if (!run) {
        // A timeout gets its own error naming the limit; every other run failure is a start
        // failure carrying the OS text.
        if (run.error().kind == ChildRunFailure::Kind::TimedOut)
            return std::unexpected(EffectError::pssuspend_timed_out(limit));
        return std::unexpected(start_failure(run.error().os));
    }
    // Only exit code 0 succeeds. Otherwise the code and both decoded output streams go into the
    // error.
    if (run->exit_code == 0) return {};
    return std::unexpected(pssuspend_exit_error(static_cast<std::int32_t>(run->exit_code),
                                                decode_console_output(run->output),
                                                decode_console_output(run->error_output)));
}

std::expected<void, EffectError> nt_suspend_process(std::uint32_t pid) {
    return nt_suspend_resume(pid, resolve_nt_suspend_process(), "NtSuspendProcess");
}

std::expected<void, EffectError> nt_resume_process(std::uint32_t pid) {
    return nt_suspend_resume(pid, resolve_nt_resume_process(), "NtResumeProcess");
}

}  // namespace veilmark
