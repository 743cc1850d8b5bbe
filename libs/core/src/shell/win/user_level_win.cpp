/*
 * Lets an elevated process start a program at the user's normal level by borrowing the desktop
 * shell's token, and shows warning boxes. borrow_shell_token finds the process behind the shell
 * window and reads its token. Only when that token is not elevated does it duplicate it as a
 * primary token. start_at_user_level then creates the child suspended with that token, checks the
 * child's own token, and resumes it only if child_may_run allows. The file also turns on the
 * redirection-trust mitigation for this process and allows one detached warning box at a time.
 */
#include <windows.h>

#include <atomic>
#include <thread>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/command_line.hpp"
#include "veilmark/core/shell/user_level.hpp"

namespace veilmark {

namespace {

TokenElevationType elevation_type(HANDLE token) {
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    // A failed read maps to Unknown, and so does any value outside the three known kinds.
    if (!GetTokenInformation(token, ::TokenElevationType, &type, sizeof(type), &size))
        return TokenElevationType::Unknown;
    switch (type) {
        case TokenElevationTypeDefault: return TokenElevationType::Default;
        case TokenElevationTypeFull: return TokenElevationType::Full;
        case TokenElevationTypeLimited: return TokenElevationType::Limited;
    }
    return TokenElevationType::Unknown;
}

bool token_full(HANDLE token) { return runs_elevated(elevation_type(token)); }

bool process_token_full(HANDLE process) {
    HANDLE raw = nullptr;
    // A token that cannot be opened is treated as elevated, so a child whose token cannot be read
    // is handled as one that runs elevated.
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return true;
    UniqueHandle token(raw);
    return token_full(token.get());
}

// The process mitigation policy of redirection trust and its layout (one
// flags word; bit 0 enforces it).
constexpr int kRedirectionTrustPolicy = 16;
struct RedirectionTrustFlags {
    DWORD flags;
};
constexpr DWORD kEnforceRedirectionTrust = 0x1;
using SetMitigationPolicy = BOOL(WINAPI*)(int policy, PVOID buffer, SIZE_T length);

// The shell's process token, duplicated as a primary token when it is of the
// user's level.
struct BorrowedToken {
    // Missing until a token is read. Full means the shell runs elevated and primary stays empty.
    // NotFull comes with a primary token.
    ShellToken state = ShellToken::Missing;
    UniqueHandle primary;
    // Holds the error text of the step that failed. It stays empty for Full, for NotFull and for a
    // shell pid of 0.
    std::string detail;
};

BorrowedToken borrow_shell_token() {
    BorrowedToken borrowed;
    HWND shell = GetShellWindow();
    if (shell == nullptr) {
        borrowed.detail = "GetShellWindow";
        return borrowed;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(shell, &pid);
    if (pid == 0) return borrowed;
    HANDLE raw_process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (raw_process == nullptr) {
        borrowed.detail = last_os_error().text();
        return borrowed;
    }
    UniqueHandle process(raw_process);
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw_token)) {
        borrowed.detail = last_os_error().text();
        return borrowed;
    }
    UniqueHandle token(raw_token);
    if (token_full(token.get())) {
        borrowed.state = ShellToken::Full;
        return borrowed;
    }
    HANDLE raw_primary = nullptr;
    constexpr DWORD access =
        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    // Starting a process needs a primary token. The rights cover querying, duplicating, assigning
    // it as primary and adjusting its default and session values.
    if (!DuplicateTokenEx(token.get(), access, nullptr, SecurityImpersonation, TokenPrimary, &raw_primary)) {
        borrowed.detail = last_os_error().text();
        return borrowed;
    }
    borrowed.state = ShellToken::NotFull;
    borrowed.primary = UniqueHandle(raw_primary);
    return borrowed;
}

// Set while a detached warning box is on screen, so at most one is open at a time.
std::atomic<bool> detached_box_open{false};

void run_box(const std::wstring& caption, const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace

bool own_token_full() { return process_token_full(GetCurrentProcess()); }

std::expected<void, std::string> trust_no_user_redirection() {
    // The function is looked up at run time, so a system without it yields an error instead of
    // stopping the process from loading.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel == nullptr ? nullptr
                                 : reinterpret_cast<SetMitigationPolicy>(
                                       reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessMitigationPolicy")));
    if (set == nullptr) return std::unexpected(std::string("SetProcessMitigationPolicy 不可用"));
    RedirectionTrustFlags policy{kEnforceRedirectionTrust};
    if (!set(kRedirectionTrustPolicy, &policy, sizeof(policy))) return std::unexpected(last_os_error().text());
    return {};
}

// Each call borrows the token afresh and closes the duplicate at once, keeping only the state.
ShellToken shell_token_state() { return borrow_shell_token().state; }

std::expected<std::uint32_t, UserLevelError> start_at_user_level(const std::filesystem::path& program,
                                                                 std::span<const std::string> arguments) {
    BorrowedToken shell = borrow_shell_token();
    if (shell.state == ShellToken::Missing)
        return std::unexpected(UserLevelError{UserLevelFailure::ShellMissing, shell.detail});
    if (shell.state == ShellToken::Full) return std::unexpected(UserLevelError{UserLevelFailure::ShellElevated, {}});

    // kUserLevelMarker goes first, ahead of the caller's arguments.
    std::vector<std::string> all{std::string(kUserLevelMarker)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring line = string_to_wide(command_line(utf16_to_utf8(program.u16string()), all));
    const std::wstring application = program.wstring();
    // The child starts in the program's folder. A bare file name has an empty parent, so null is
    // passed and the system picks the folder.
    const std::wstring folder = program.parent_path().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessWithTokenW(shell.primary.get(), 0, application.c_str(), line.data(), CREATE_SUSPENDED, nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return std::unexpected(UserLevelError{UserLevelFailure::StartFailed, last_os_error().text()});
    // Both handles are owned from here on, so every return below closes them.
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // The check that makes this safe: a child that still runs elevated (the
    // system ignored the token) never runs a single instruction of its own.
    if (!child_may_run(process_token_full(process.get()))) {
        TerminateProcess(process.get(), 1);
        // Waits up to five seconds for the terminated child to exit before reporting
        // ChildElevated.
        WaitForSingleObject(process.get(), 5000);
        return std::unexpected(UserLevelError{UserLevelFailure::ChildElevated, {}});
    }
    // ResumeThread returns (DWORD)-1 on failure, and the suspended child is then terminated so it
    // is not left behind.
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const std::string error = last_os_error().text();
        TerminateProcess(process.get(), 1);
        return std::unexpected(UserLevelError{UserLevelFailure::StartFailed, error});
    }
    // The child's handles close on return while the child keeps running, and only its id is kept.
    return info.dwProcessId;
}

void show_warning_box(std::string_view caption, std::string_view text, BoxWait wait) {
    std::wstring wide_caption = string_to_wide(caption);
    std::wstring wide_text = string_to_wide(text);
    if (wait == BoxWait::Wait) {
        run_box(wide_caption, wide_text);
        return;
    }
    // exchange sets the flag and reports whether it was already set, so a second detached box is
    // dropped while one is open rather than queued.
    if (detached_box_open.exchange(true)) return;
    try {
        std::thread([caption = std::move(wide_caption), body = std::move(wide_text)] {
            run_box(caption, body);
            // The flag is cleared only after the user closes the box.
            detached_box_open = false;
        }).detach();
    } catch (...) {
        // If the thread cannot be created, the flag is cleared so a later box can still open.
        detached_box_open = false;
    }
}

}  // namespace veilmark
