// main() of every test executable.
//
// On Windows a crash must fail the test at once: Wine's default is a crash
// dialog that never closes or, without it, an exit code of 0 or 1. So the
// first thing main does is install a last-chance filter that ends the
// process with the exception code as its exit code (0xC0000005 shows as 5
// under Wine, where the exit code is truncated to 8 bits).
//
// Every process a test starts (and what those start in turn) lives in a job
// that ends with the test program: a test killed at its time limit leaves
// nothing running that could hold a window, a mutex, a pipe name or the
// runner's output pipe and so break the tests after it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

namespace {

void write_stderr(const char* text, DWORD length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
}

// Formats without the C runtime: the process state is not to be trusted.
void report_exception(DWORD code, const void* address) {
  char line[96] = "unhandled exception 0x00000000 at 0x0000000000000000\n";
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) line[22 + 7 - i] = digits[(code >> (4 * i)) & 0xF];
  auto where = reinterpret_cast<unsigned long long>(address);
  for (int i = 0; i < 16; ++i) line[36 + 15 - i] = digits[(where >> (4 * i)) & 0xF];
  write_stderr(line, 53);
}

LONG WINAPI terminate_on_unhandled_exception(EXCEPTION_POINTERS* info) {
  DWORD code = 1;
  const void* address = nullptr;
  if (info && info->ExceptionRecord) {
    code = info->ExceptionRecord->ExceptionCode;
    address = info->ExceptionRecord->ExceptionAddress;
  }
  report_exception(code, address);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Deliberately never closed: the system closes it when the process ends,
// however it ends, and that ends the job's processes.
void contain_child_processes() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    static const char warning[] = "test main: child processes are not contained in a job\n";
    write_stderr(warning, sizeof warning - 1);
    CloseHandle(job);
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  SetUnhandledExceptionFilter(terminate_on_unhandled_exception);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  contain_child_processes();
#endif
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
