// A fault escaping a blocking or a task body stops the program with the
// crash exit code and its fatal message on standard error; the call is not
// answered.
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

HelperRun run_helper(const std::string& argument) {
    HelperRun run;
    std::string command =
        "\"" + testing::program_path("settings_blocking_fault_helper").string() + "\" " + argument + " 2>&1";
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

TEST(BlockingFault, AFaultInABodyStopsTheProgramWithItsFatalMessage) {
    const struct {
        const char* argument;
        const char* message;
        const char* payload;
    } cases[] = {
        {"blocking", "阻塞任务执行失败", "body broke"},
        {"task", "异步任务执行失败", "bad_alloc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        HelperRun run = run_helper(c.argument);
        EXPECT_EQ(run.exit_code, static_cast<int>(kCrashExitCode)) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.payload), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ANSWERED"), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace veilmark::config
