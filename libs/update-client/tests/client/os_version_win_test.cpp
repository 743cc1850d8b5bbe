// The system's version line and numbers as the running system gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "veilmark/common/config_words.hpp"
#include "veilmark/update_client/os_version.hpp"

namespace veilmark::update_client {
namespace {

std::string printed_by_ver() {
    std::string out;
    FILE* pipe = _popen("cmd /c ver", "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    _pclose(pipe);
    return std::string(trim_white_space(out));
}

TEST(OsVersion, VersionLineIsWhatVerPrints) {
    const std::string line = os_version_text();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line, std::string(trim_white_space(line)));
    const std::string expected = printed_by_ver();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(line, expected);
    // A second call runs the interpreter again and gives the same line.
    EXPECT_EQ(os_version_text(), line);
}

TEST(OsVersion, NumbersOfTheRunningSystem) {
    const std::optional<OsVersion> os = read_os_version();
    ASSERT_TRUE(os.has_value());
    EXPECT_GE(os->major, 6u);
    EXPECT_GT(os->build, 0u);
    const std::string shown = std::to_string(os->major) + "." + std::to_string(os->minor) + "." + std::to_string(os->build);
    EXPECT_NE(os_version_text().find(shown), std::string::npos) << os_version_text();
}

}  // namespace
}  // namespace veilmark::update_client
