/*
 * Checks two platform helpers: turning system-clock times into whole Unix seconds, and appending a
 * suffix to a path's file name. Fractions of a second are dropped, and times before 1970 give 0
 * instead of a negative or wrapped value.
 */
#include "veilmark/core/platform/time_and_paths.hpp"

#include <gtest/gtest.h>

namespace veilmark {
namespace {

using namespace std::chrono;

TEST(UnixSeconds, WholeSecondsAndZeroBefore1970) {
    EXPECT_EQ(unix_secs_of(system_clock::time_point{}), 0u);
    EXPECT_EQ(unix_secs_of(system_clock::time_point{seconds{1772841901} + milliseconds{999}}), 1772841901u);
    EXPECT_EQ(unix_secs_of(system_clock::time_point{milliseconds{-1}}), 0u);
    EXPECT_EQ(unix_secs_of(system_clock::time_point{hours{-24 * 365}}), 0u);

    // The result is read between two clock readings, so it must lie within their whole seconds,
    // even if a second ticks over in between.
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto now = unix_now_secs();
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

// The suffix is added to the whole file name instead of replacing an extension, and an empty
// suffix changes nothing.
TEST(PathWithSuffix, AppendsToTheFileName) {
    const struct {
        std::filesystem::path path;
        std::string_view suffix;
        std::filesystem::path result;
    } cases[] = {
        {"stats.json", ".tmp", "stats.json.tmp"},
        {std::filesystem::path("data") / "recovery.json", ".corrupt", std::filesystem::path("data") / "recovery.json.corrupt"},
        {std::filesystem::path("数据") / "配置.json", ".tmp", std::filesystem::path("数据") / "配置.json.tmp"},
        {"noext", ".tmp", "noext.tmp"},
        {".hidden", "", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_with_suffix(c.path, c.suffix), c.result) << c.path;
}

}  // namespace
}  // namespace veilmark
