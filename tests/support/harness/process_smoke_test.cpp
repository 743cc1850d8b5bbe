// The harness runs tests in parallel in one Wine prefix and lets them start
// helper programs that lie beside them.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "veilmark/testing/support.hpp"

namespace {

using veilmark::testing::program_path;
using veilmark::testing::unique_wname;

// Lets unique_ptr close Win32 handles on every exit path, including an ASSERT that returns early.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

TEST(HarnessProcess, HelperBesideTheTestRunsAndReportsItsExitCode) {
  auto helper = program_path("harness_exit_code_helper");
  ASSERT_TRUE(std::filesystem::exists(helper)) << helper.string();

  std::wstring event_name = unique_wname(L"veilmark-harness-event");
  // The helper gets 42 as its exit code and a unique event name, so parallel runs never share an
  // event.
  std::wstring command = L"\"" + helper.wstring() + L"\" 42 " + event_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // With no application name, the first quoted token of the command line picks the program.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  UniqueHandle process_handle(process.hProcess);
  UniqueHandle thread_handle(process.hThread);

  // The 20 s bound makes a hung helper fail the test instead of stalling the harness.
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, 42u);
}

// Returns the process handle, which the caller owns and must close, or null on failure.
// CreateProcessW may write into its command-line buffer, hence the mutable copy.
HANDLE start(const std::wstring& command) {
  std::wstring line = command;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Where the inner program writes its helper's id.
std::filesystem::path pid_file(const std::wstring& prefix) {
  // Both programs derive the same path from the shared prefix, so the file is where they meet.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::filesystem::path(temp) / (prefix + L".pid");
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[512] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 512);
  // Empty when the variable is unset or does not fit: a value of 512 characters or more makes the
  // call return the needed size instead.
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

// Run only as the inner program of the next test: starts a lingering helper,
// tells its id, and when told ends at once, as a test killed at its time
// limit does.
TEST(HarnessProcess, DISABLED_InnerStartsALingeringHelperAndIsKilled) {
  // The prefix arrives through the environment the outer test set before starting this program.
  const std::wstring prefix = environment(L"VEILMARK_HARNESS_EVENTS");
  ASSERT_FALSE(prefix.empty());
  const std::wstring helper_ready = prefix + L"-helper";
  UniqueHandle helper(start(L"\"" + program_path("harness_exit_code_helper").wstring() + L"\" 0 " + helper_ready +
                            L" linger"));
  ASSERT_TRUE(helper);
  // These names match events the outer test already created, so CreateEventW opens those same
  // objects.
  UniqueHandle told(CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-go").c_str()));
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-ready").c_str()));
  {
    // The file is closed at the end of this block, before ready is signalled, so the outer test
    // reads a complete id.
    std::ofstream(pid_file(prefix)) << GetProcessId(helper.get());
  }
  SetEvent(ready.get());
  WaitForSingleObject(told.get(), 20000);
  // Ending itself at once skips gtest teardown and the helper handle's close, as a time-limit kill
  // would.
  TerminateProcess(GetCurrentProcess(), 3);
}

// What a test starts ends with the test program, even when that program is
// killed: nothing is left to hold names, windows or the runner's pipes.
TEST(HarnessProcess, WhatATestStartsEndsWithTheTestProgram) {
  const std::wstring prefix = unique_wname(L"veilmark-harness-job");
  // Set before the inner program starts, so it inherits the prefix.
  ASSERT_TRUE(SetEnvironmentVariableW(L"VEILMARK_HARNESS_EVENTS", prefix.c_str()));
  // Both events exist before the inner program starts, so its CreateEventW calls open these
  // objects rather than new ones.
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-ready").c_str()));
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-go").c_str()));
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  UniqueHandle inner(start(L"\"" + std::wstring(self) +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=HarnessProcess.DISABLED_InnerStartsALingeringHelperAndIsKilled"));
  ASSERT_TRUE(inner);
  ASSERT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

  DWORD helper_pid = 0;
  {
    std::ifstream in(pid_file(prefix));
    in >> helper_pid;
  }
  // Removed right after reading, so the file does not stay behind even if an assertion below
  // fails.
  std::filesystem::remove(pid_file(prefix));
  ASSERT_NE(helper_pid, 0u);
  UniqueHandle helper(OpenProcess(SYNCHRONIZE, FALSE, helper_pid));
  ASSERT_TRUE(helper);
  // The helper must still be running before the kill, or the later wait would prove nothing.
  EXPECT_EQ(WaitForSingleObject(helper.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the helper should linger";

  SetEvent(go.get());
  ASSERT_EQ(WaitForSingleObject(inner.get(), 20000), WAIT_OBJECT_0);
  // Left alone the helper lingers 120 s, so ending within 10 s shows it ended together with the
  // killed program.
  EXPECT_EQ(WaitForSingleObject(helper.get(), 10000), WAIT_OBJECT_0) << "the helper outlived the killed test program";
}

TEST(HarnessProcess, UniqueNamesCarryTheTestNameAndPid) {
  std::wstring name = unique_wname(L"veilmark-pipe");
  EXPECT_NE(name.find(L"harness_process_smoke"), std::wstring::npos);
  EXPECT_NE(name.find(std::to_wstring(GetCurrentProcessId())), std::wstring::npos);
}

}  // namespace
