// The harness runs tests in parallel in one Wine prefix and lets them start
// helper programs that lie beside them.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "veilmark/testing/support.hpp"

namespace {

using veilmark::testing::program_path;
using veilmark::testing::unique_wname;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

TEST(HarnessProcess, HelperBesideTheTestRunsAndReportsItsExitCode) {
  auto helper = program_path("harness_exit_code_helper");
  ASSERT_TRUE(std::filesystem::exists(helper)) << helper.string();

  std::wstring event_name = unique_wname(L"veilmark-harness-event");
  std::wstring command = L"\"" + helper.wstring() + L"\" 42 " + event_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  UniqueHandle process_handle(process.hProcess);
  UniqueHandle thread_handle(process.hThread);

  ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, 42u);
}

TEST(HarnessProcess, UniqueNamesCarryTheTestNameAndPid) {
  std::wstring name = unique_wname(L"veilmark-pipe");
  EXPECT_NE(name.find(L"harness_process_smoke"), std::wstring::npos);
  EXPECT_NE(name.find(std::to_wstring(GetCurrentProcessId())), std::wstring::npos);
}

}  // namespace
