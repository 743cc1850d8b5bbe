// A fault escaping a blocking body stops the program with the crash exit
// code and "阻塞任务执行失败" on standard error; the call is not answered.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/testing/support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veilmark::config {
namespace {

struct HelperRun {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

HelperRun run_helper() {
    HelperRun run;
    std::string command = "\"" + testing::program_path("settings_blocking_fault_helper").string() + "\" 2>&1";
#ifdef _WIN32
    FILE* pipe = _popen(command.c_str(), "r");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) return run;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.output += buffer.data();
#ifdef _WIN32
    run.exit_code = _pclose(pipe);
#else
    int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

TEST(BlockingFault, StopsTheProgramWithTheFatalMessage) {
    HelperRun run = run_helper();
    EXPECT_EQ(run.exit_code, static_cast<int>(kCrashExitCode)) << run.output;
    EXPECT_NE(run.output.find("阻塞任务执行失败"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("body broke"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ANSWERED"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace veilmark::config
