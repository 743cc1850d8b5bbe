#pragma once

// Helpers for test programs (linked through veilmark_test_main).

#include <filesystem>
#include <string>
#include <string_view>

namespace veilmark::testing {

// Folder of the running test executable. Every program of the build
// (tests, their helpers, Veilmark.exe, veilmark-config.exe) lies there.
std::filesystem::path executable_dir();

// Path of a program of the build beside the test: "<dir>/<name>.exe" on
// Windows, "<dir>/<name>" elsewhere.
std::filesystem::path program_path(std::string_view name);

// The ctest name of this test (VEILMARK_TEST_NAME), or the executable's
// name when run by hand.
std::string test_name();

// A name that no other test running at the same time uses: for pipes,
// mutexes, events, temporary files. "<base>-<test name>-<pid>".
std::string unique_name(std::string_view base);

#ifdef _WIN32
std::wstring unique_wname(std::wstring_view base);
#endif

// A fresh empty folder for this test under the system temporary folder,
// removed by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace veilmark::testing
