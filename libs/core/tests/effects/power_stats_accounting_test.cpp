// The power-statistics accounting and when it reaches stats.json, on a clock
// the test moves by hand.
#include <gtest/gtest.h>

#include "effects_fakes.hpp"
#include "log_capture.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/effects/power_stats_holder.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ManualClock;

// Each test gets a fresh temp folder and a hand-driven clock passed into load_power_stats, so when
// a save is allowed depends only on clock.advance calls, never on real time.
class Accounting : public ::testing::Test {
protected:
    // Calling LogCapture::instance() here sets up the capture before any log line that a test
    // later counts.
    Accounting() { LogCapture::instance(); }

    PowerStatsHandle load() { return load_power_stats(dir.path(), clock.clock()); }
    // What the file holds now; zeros when there is none.
    PowerStats on_disk() const { return read_power_stats_file(dir.path() / "stats.json").stats; }
    bool file_exists() const { return path_exists(dir.path() / "stats.json"); }
    // Reads the totals under the holder's lock; unlike on_disk, this includes changes that are
    // still waiting to be saved.
    PowerStats in_memory(PowerStatsHolder& holder) { return lock_power_stats(holder)->stats; }

    testing::TempDir dir;
    ManualClock clock;
};

// The first change is saved at t=0. At 1.9 s the gap since that save is under 2 s, so the count of
// 2 stays in memory only. At 2.0 s the gap reaches 2 s, and the file jumps straight to 3.
TEST_F(Accounting, FirstChangeIsSavedAtOnceThenAtMostEveryTwoSeconds) {
    auto holder = load();
    const std::int64_t start = clock.unix_secs;
    stats_freeze_started(*holder, 1);
    EXPECT_EQ(on_disk().freeze_count, 1u);
    EXPECT_EQ(on_disk().since, start);

    clock.advance(1900ms);
    stats_freeze_started(*holder, 2);
    EXPECT_EQ(on_disk().freeze_count, 1u) << "a change within 2 s of the last save waits";
    EXPECT_EQ(in_memory(*holder).freeze_count, 2u);

    clock.advance(100ms);
    stats_freeze_started(*holder, 3);
    EXPECT_EQ(on_disk().freeze_count, 3u);
    EXPECT_EQ(on_disk().since, start) << "since keeps the first change";
    EXPECT_EQ(on_disk().updated_at, clock.unix_secs);
}

TEST_F(Accounting, FlushWritesPendingChangesAndIsIdempotent) {
    auto holder = load();
    stats_freeze_started(*holder, 1);
    stats_freeze_started(*holder, 2);
    EXPECT_EQ(on_disk().freeze_count, 1u);
    // The flush writes the held second change without waiting for the 2-second gap.
    flush_power_stats(*holder);
    EXPECT_EQ(on_disk().freeze_count, 2u);

    // Nothing pending: a second flush leaves the file alone.
    ASSERT_TRUE(remove_file(dir.path() / "stats.json"));
    // With nothing pending, a flush must not write. The file that was removed staying absent shows
    // that no write took place.
    flush_power_stats(*holder);
    EXPECT_FALSE(file_exists());
}

// Pid 7 starts at 0 s, starts again at 30 s and ends at 120.5 s. Only 90.5 s count, because the
// second start replaced the first, yet both starts add to the count. An end that has no start adds
// nothing.
TEST_F(Accounting, SpansAddElapsedSecondsPerPid) {
    auto holder = load();
    stats_freeze_started(*holder, 7);
    clock.advance(30s);
    stats_freeze_started(*holder, 7);  // a second freeze restarts the span
    clock.advance(90500ms);
    stats_freeze_ended(*holder, 7);
    stats_freeze_ended(*holder, 7);  // no start left: adds nothing
    stats_efficiency_ended(*holder, 8);  // never started
    stats_efficiency_started(*holder, 8);
    clock.advance(2500ms);
    stats_efficiency_ended(*holder, 8);
    flush_power_stats(*holder);
    const PowerStats stats = on_disk();
    EXPECT_EQ(stats.freeze_count, 2u);
    EXPECT_DOUBLE_EQ(stats.freeze_seconds, 90.5);
    EXPECT_EQ(stats.efficiency_count, 1u);
    EXPECT_DOUBLE_EQ(stats.efficiency_seconds, 2.5);
}

// Only before minus after is added, and only when it is positive: 1000 to 1500 adds nothing and
// writes no file, while 5000 to 1000 adds 4000 bytes.
TEST_F(Accounting, TrimAddsOnlyWhatWasReleased) {
    auto holder = load();
    stats_memory_trimmed(*holder, 1000, 1500);
    EXPECT_FALSE(file_exists()) << "a working set that grew is no change";
    stats_memory_trimmed(*holder, 5000, 1000);
    EXPECT_EQ(on_disk().memory_freed_bytes, 4000u);
}

TEST_F(Accounting, ResetZeroesAndSavesAtOnce) {
    auto holder = load();
    stats_freeze_started(*holder, 1);
    clock.advance(500ms);
    stats_efficiency_started(*holder, 1);
    clock.advance(5s);
    const std::size_t logged = LogCapture::instance().count("能效统计已清零");
    reset_power_stats(*holder);
    const PowerStats stats = on_disk();
    // The expected record has zero totals and carries the reset's own time in both of its
    // timestamp fields.
    EXPECT_EQ(stats, (PowerStats{1, clock.unix_secs, clock.unix_secs, 0, 0, 0.0, 0.0, 0}));
    // Spans begun before the reset add nothing.
    stats_freeze_ended(*holder, 1);
    EXPECT_DOUBLE_EQ(in_memory(*holder).freeze_seconds, 0.0);
    EXPECT_EQ(LogCapture::instance().count("能效统计已清零"), logged + 1);
}

// The file has no updated_at or seconds fields. Loading still keeps since=5 and freeze_count=3, so
// the next freeze makes it 4.
TEST_F(Accounting, LoadKeepsTotalsOfTheFile) {
    ASSERT_TRUE(write_file_flushed(dir.path() / "stats.json", R"({"schema":1,"since":5,"freeze_count":3})"));
    auto holder = load();
    stats_freeze_started(*holder, 1);
    EXPECT_EQ(on_disk().freeze_count, 4u);
    EXPECT_EQ(on_disk().since, 5);
}

// Unparseable content is logged once and moved aside to stats.json.corrupt, and counting starts
// from an empty PowerStats.
TEST_F(Accounting, CorruptFileIsReportedAndCountingStartsAfresh) {
    ASSERT_TRUE(write_file_flushed(dir.path() / "stats.json", "{not json"));
    const auto before = LogCapture::instance().count("能效统计文件解析失败，累计数据从零重新开始；原文件已改名为 ");
    auto holder = load();
    EXPECT_EQ(LogCapture::instance().count("能效统计文件解析失败，累计数据从零重新开始；原文件已改名为 "), before + 1);
    EXPECT_EQ(in_memory(*holder), PowerStats{});
    EXPECT_TRUE(path_exists(dir.path() / "stats.json.corrupt"));
}

TEST_F(Accounting, FailedSaveIsRetriedByTheNextFlush) {
    auto holder = load();
    const auto blocker = dir.path() / "stats.json";
    // A folder named stats.json makes the save fail. The write leaves stats.json.tmp behind, and
    // the change stays pending in memory.
    ASSERT_TRUE(create_folders(blocker / "inside"));
    const auto warnings = LogCapture::instance().count("写入能效统计失败，本次的统计数据不会保留: ");
    stats_freeze_started(*holder, 1);
    EXPECT_EQ(LogCapture::instance().count("写入能效统计失败，本次的统计数据不会保留: "), warnings + 1);
    EXPECT_TRUE(path_exists(dir.path() / "stats.json.tmp"));

    std::error_code ignored;
    std::filesystem::remove_all(blocker, ignored);
    // Once the folder is gone, this flush writes the change that the failed save kept pending.
    flush_power_stats(*holder);
    EXPECT_EQ(on_disk().freeze_count, 1u);
}

}  // namespace
}  // namespace veilmark
