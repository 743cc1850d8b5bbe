/*
 * Routes crashes on Windows into report_crash_and_end: system error boxes are turned off,
 * unhandled exceptions go through a filter and SIGABRT through a signal handler. Each path passes
 * a message, a place in the code such as "module+0xoffset" and an exit code. end_process_now ends
 * the process with the given code.
 */
#include <windows.h>

#include <csignal>
#include <string>

#include "agent/crash_platform.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::crash_detail {

namespace {

// The number in hexadecimal, at least `width` digits.
std::string hex_text(std::uintptr_t value, std::size_t width, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    do {
        // Digits are prepended lowest first: 0x1a2b gives "b", "2b", "a2b", "1a2b"; the do-while
        // turns zero into "0".
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // With width 8, code 0x5 becomes "00000005", while "C0000005" is left as it is.
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// "Veilmark.exe+0x1a2b", or the bare address when no module holds it.
std::string code_place(const void* address) {
    HMODULE module = nullptr;
    // The unchanged reference count flag means the handle is not held, so nothing needs freeing
    // afterwards.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) &&
        module) {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        std::wstring_view name(path, length);
        if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
        // An HMODULE is the module's base address, so the difference is the offset within the
        // image.
        const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
        return wide_to_string(name) + "+0x" + hex_text(offset, 0, false);
    }
    return "0x" + hex_text(reinterpret_cast<std::uintptr_t>(address), 0, false);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    DWORD code = 0;
    const void* address = nullptr;
    // info or its record may be null; the code then stays 0 and is reported as "00000000".
    if (info && info->ExceptionRecord) {
        code = info->ExceptionRecord->ExceptionCode;
        address = info->ExceptionRecord->ExceptionAddress;
    }
    report_crash_and_end("未处理的系统异常 0x" + hex_text(static_cast<std::uint32_t>(code), 8, true),
                         code_place(address), crash_exit_code(code));
}

}  // namespace

void end_process_now(std::uint32_t exit_code) {
    TerminateProcess(GetCurrentProcess(), exit_code);
    ExitProcess(exit_code);
}

void install_platform_crash_handlers() {
    // With these error boxes off, a crash never waits on a dialog for the user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, [](int) { report_crash_and_end("abort", "abort", kCrashExitCode); });
}

}  // namespace veilmark::crash_detail
