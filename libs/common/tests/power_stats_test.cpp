// stats.json: what the reader accepts, what the writer leaves, and how a
// broken file is set aside.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/power_stats.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

// A named file text and the stats the reader must produce from it.
struct ReadCase {
    const char* name;
    const char* text;
    PowerStats expected;
};

// Default stats with only the freeze count changed.
PowerStats with_freeze_count(std::uint64_t count) {
    PowerStats stats;
    stats.freeze_count = count;
    return stats;
}

PowerStats zeros() { return PowerStats{}; }

// Each case is written to a fresh temporary folder and read back. `loaded` must be true exactly
// when the result differs from default stats. None of these texts may warn, and the file must stay
// byte for byte as written. The array form lists the values in the same order as the aggregate
// initializer of `full`. A null number reads as 0 instead of refusing the file.
TEST(PowerStatsFile, ReadsWhatItCanAndZeroesTheRest) {
    PowerStats full{1, 100, 200, 3, 4, 90.5, 1.25, 4096};
    PowerStats null_seconds = full;
    null_seconds.freeze_seconds = 0.0;
    const ReadCase cases[] = {
        {"only schema and count", R"({"schema":1,"freeze_count":3})", with_freeze_count(3)},
        {"unknown key ignored", R"({"schema":1,"freeze_count":3,"colour":"red"})", with_freeze_count(3)},
        {"no schema counts as empty", R"({"freeze_count":3})", zeros()},
        {"another schema counts as empty", R"({"schema":7,"freeze_count":3})", zeros()},
        {"array form", R"([1,100,200,3,4,90.5,1.25,4096])", full},
        {"null number reads as 0",
         R"({"schema":1,"since":100,"updated_at":200,"freeze_count":3,"efficiency_count":4,"freeze_seconds":null,"efficiency_seconds":1.25,"memory_freed_bytes":4096})",
         null_seconds},
        // Bytes that are not text are as unreadable as a missing file: left alone, no warning.
        {"not UTF-8 text", "{\"schema\":1,\"freeze_count\":3,\"note\":\"\xff\"}", zeros()},
    };
    for (const ReadCase& c : cases) {
        testing::TempDir dir;
        const auto path = dir.path() / "stats.json";
        ASSERT_TRUE(write_file_flushed(path, c.text));
        const PowerStatsRead read = read_power_stats_file(path);
        EXPECT_EQ(read.stats, c.expected) << c.name;
        EXPECT_EQ(read.loaded, !(c.expected == zeros())) << c.name;
        EXPECT_FALSE(read.warning) << c.name;
        // Only an unparsable file is moved aside.
        EXPECT_EQ(read_file_bytes(path).value_or(""), c.text) << c.name;
    }
}

// Four texts the reader refuses: a repeated key, a negative count, trailing text and a fractional
// `since`. Each must give zero stats and a warning with a fixed prefix. The file must be renamed
// to stats.json.corrupt with its bytes intact, leaving nothing at the original path.
TEST(PowerStatsFile, UnparsableFileIsMovedAsideWithAWarning) {
    const char* broken[] = {R"({"schema":1,"freeze_count":3,"freeze_count":4})", R"({"schema":1,"freeze_count":-1})",
                            R"({"schema":1} trailing)", R"({"schema":1,"since":1.5})"};
    for (const char* text : broken) {
        testing::TempDir dir;
        const auto path = dir.path() / "stats.json";
        ASSERT_TRUE(write_file_flushed(path, text));
        const PowerStatsRead read = read_power_stats_file(path);
        EXPECT_EQ(read.stats, zeros()) << text;
        ASSERT_TRUE(read.warning) << text;
        EXPECT_TRUE(read.warning->starts_with("能效统计文件解析失败，累计数据从零重新开始；原文件已改名为 ")) << *read.warning;
        EXPECT_FALSE(path_exists(path));
        EXPECT_EQ(read_file_bytes(dir.path() / "stats.json.corrupt").value_or(""), text);
    }
}

// A missing file behaves like non-text bytes: zero stats and no warning.
TEST(PowerStatsFile, MissingFileReadsAsZerosSilently) {
    testing::TempDir dir;
    const PowerStatsRead read = read_power_stats_file(dir.path() / "stats.json");
    EXPECT_EQ(read.stats, zeros());
    EXPECT_FALSE(read.warning);
}

// The writer always stamps schema 1 and writes NaN and infinity as 0.0. Keys come in a fixed order
// with a two-space indent, and seconds always carry a fractional part while counts carry none.
// Parsing the result back proves the output is accepted by the reader.
TEST(PowerStatsFile, WritesAllKeysInOrderAndNeverANonFiniteValue) {
    PowerStats stats = with_freeze_count(3);
    stats.schema = 0;
    stats.freeze_seconds = std::numeric_limits<double>::quiet_NaN();
    stats.efficiency_seconds = std::numeric_limits<double>::infinity();
    const std::string text = serialize_power_stats(stats);
    EXPECT_EQ(text,
              "{\n  \"schema\": 1,\n  \"since\": 0,\n  \"updated_at\": 0,\n  \"freeze_count\": 3,\n"
              "  \"efficiency_count\": 0,\n  \"freeze_seconds\": 0.0,\n  \"efficiency_seconds\": 0.0,\n"
              "  \"memory_freed_bytes\": 0\n}");
    auto back = parse_power_stats(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->freeze_count, 3u);
}

// The write goes through stats.json.tmp, which must be gone after success. A negative `since` and
// a byte count beyond 32 bits must survive the round trip.
TEST(PowerStatsFile, RoundTripsThroughTheFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "stats.json";
    const PowerStats stats{1, -5, 1700000000, 7, 8, 12.375, 0.5, 123456789012ULL};
    ASSERT_TRUE(write_power_stats_file(path, stats));
    EXPECT_FALSE(path_exists(dir.path() / "stats.json.tmp"));
    EXPECT_EQ(read_power_stats_file(path).stats, stats);
}

// A non-empty folder at stats.json makes the final rename fail. The write then reports false and
// the temporary file stays behind.
TEST(PowerStatsFile, FailedRenameLeavesTheTemporaryFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "stats.json";
    ASSERT_TRUE(create_folders(path / "blocker"));  // a folder where the file should go
    EXPECT_FALSE(write_power_stats_file(path, with_freeze_count(1)));
    EXPECT_TRUE(path_exists(dir.path() / "stats.json.tmp"));
}

}  // namespace
}  // namespace veilmark
