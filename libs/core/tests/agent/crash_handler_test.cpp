// core's crash handler in a real process: a crash of any kind writes the
// crash line and ends the process with a non-zero exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "log_capture.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

// Runs crash_helper with the log folder and mode and waits up to 30 s: 0xFFFFFFFF means it could
// not start, 0xFFFFFFFE that it hung and was ended with 99; otherwise it returns the helper's exit
// code.
DWORD run_crash_helper(const std::filesystem::path& logs, const std::wstring& mode) {
    std::wstring command = L"\"" + testing::program_path("crash_helper").wstring() + L"\" \"" + logs.wstring() +
                           L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's writable buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 0xFFFFFFFF;
    CloseHandle(info.hThread);
    DWORD code = 0xFFFFFFFE;
    // On a timeout, code keeps 0xFFFFFFFE, which the test below reads as a hang.
    if (WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    else TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    return code;
}

TEST(CrashHandler, EveryCrashIsLoggedAndEndsWithANonZeroCode) {
    const struct {
        const wchar_t* mode;
        const char* line;
    } cases[] = {
        {L"access", "[ERROR] 程序发生崩溃 (panic): 未处理的系统异常 0xC0000005 @ crash_helper.exe+0x"},
        {L"throw", "[ERROR] 程序发生崩溃 (panic): kaputt @ std::terminate"},
        {L"fatal", "[ERROR] 程序发生崩溃 (panic): 无法启动 IPC 线程 @ "},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, so the log holds only this crash's line.
        testing::TempDir logs;
        const DWORD code = run_crash_helper(logs.path(), c.mode);
        EXPECT_NE(code, 0u) << c.line;
        // The low byte must be non-zero too: a code such as 0x100 passes the check above but reads
        // as 0 where only its low byte is kept.
        EXPECT_NE(code & 0xFF, 0u) << c.line;
        EXPECT_NE(code, 0xFFFFFFFEu) << "the crash left the process hanging: " << c.line;
        const std::string text = testing::log_text(logs.path());
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace veilmark
