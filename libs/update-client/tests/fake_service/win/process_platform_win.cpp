/*
 * Windows versions of the process helpers. They read the arguments from the wide command line as
 * UTF-8, end the process on an unhandled exception, and wait on a process handle.
 */
#include "../process_platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "veilmark/common/utf8.hpp"

namespace veilmark::fake_service {

namespace {

LONG WINAPI end_process(EXCEPTION_POINTERS* exception) {
    // The exit code is the exception code, or 1 when there is no record or the code is 0, so a
    // fault never exits as success.
    const DWORD code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 1;
    TerminateProcess(GetCurrentProcess(), code == 0 ? 1 : code);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// argc and argv are not used. The wide command line is split again so that arguments outside the
// ANSI code page keep their characters. Entry 0 is the program name and is skipped. If the split
// fails, the list is empty.
std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count),
                                                             &LocalFree);
    if (!wide) return arguments;
    for (int i = 1; i < count; ++i) {
        const std::wstring_view argument(wide.get()[i]);
        arguments.push_back(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(argument.data()),
                                                              argument.size())));
    }
    return arguments;
}

void exit_on_fault() { SetUnhandledExceptionFilter(end_process); }

void wait_for_process_end(std::uint32_t pid) {
    // SYNCHRONIZE is the only right needed to wait. An open that fails, e.g. for a pid already
    // gone, returns at once.
    const std::unique_ptr<void, decltype(&CloseHandle)> process(OpenProcess(SYNCHRONIZE, FALSE, pid), &CloseHandle);
    if (!process) return;
    WaitForSingleObject(process.get(), INFINITE);
}

}  // namespace veilmark::fake_service
