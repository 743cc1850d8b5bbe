/*
 * Gives test programs paths beside their own executable, a per-test name, unique resource names
 * and scratch folders. The executable's path comes from GetModuleFileNameW on Windows and
 * /proc/self/exe elsewhere. unique_name joins a base, the test name and the process id, and
 * TempDir adds a process-wide counter so folders within one process differ too.
 */
#include "veilmark/testing/support.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veilmark::testing {

namespace {

unsigned long current_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

std::filesystem::path executable_dir() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats; zero yields an empty path.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : self.parent_path();
#endif
}

std::filesystem::path program_path(std::string_view name) {
  std::string file(name);
#ifdef _WIN32
  file += ".exe";
#endif
  return executable_dir() / file;
}

std::string test_name() {
  // An unset or empty variable falls through to the executable's stem.
  if (const char* name = std::getenv("VEILMARK_TEST_NAME"); name && *name) return name;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).stem().string();
#else
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).stem().string();
#endif
}

std::string unique_name(std::string_view base) {
  return std::string(base) + "-" + test_name() + "-" + std::to_string(current_pid());
}

#ifdef _WIN32
std::wstring unique_wname(std::wstring_view base) {
  std::string rest = "-" + test_name() + "-" + std::to_string(current_pid());
  return std::wstring(base) + std::wstring(rest.begin(), rest.end());
}
#endif

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  auto root = std::filesystem::temp_directory_path();
  for (;;) {
    // An existing folder makes create_directory return false without error, so the counter moves
    // on, e.g. "veilmark-foo-1234-0" then "-1".
    auto candidate = root / (unique_name("veilmark") + "-" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) std::abort();  // the temporary folder itself is unusable
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace veilmark::testing
