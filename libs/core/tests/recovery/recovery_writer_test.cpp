// Writing, replacing and deleting recovery.json, and telling the user once
// per run when it cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/recovery/recovery_writer.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file in binary, so the comparisons see the bytes exactly as they were written,
// with no line-ending translation.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test gets its own temporary folder. Of the toast queue, first is handed to the writer and
// second is drained by notifications(). LogCapture is one shared instance, so the tests compare
// counts before and after instead of relying on totals.
class RecoveryWriterTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path file = dir.path() / "recovery.json";
    std::pair<Notifier, ToastReceiver> queue = make_toast_queue();
    testing::LogCapture& log = testing::LogCapture::instance();

    // The title mixes non-ASCII punctuation and quotation marks, so the write and parse must carry
    // UTF-8 and escaping through unchanged.
    std::vector<Target> hidden{Target{0x30012, 812, "C:\\Tools\\chat.exe", "chat.exe", "Chat — “work”", RestoreMode::Normal}};
    std::vector<ProcRecord> frozen{ProcRecord{812, 1'700'000'000'000}};
    std::vector<MuteRecord> muted{MuteRecord{812, 1'700'000'000'000, "C:\\Tools\\chat.exe"}};
    std::vector<ProcRecord> efficiency{ProcRecord{900, 0}};

    // Drains every queued toast, checks that each is the write-failure title and body, and counts
    // them. Because the queue is emptied, a second call counts only toasts sent since the first
    // call.
    std::size_t notifications() {
        std::size_t n = 0;
        while (auto message = queue.second.try_receive()) {
            EXPECT_EQ(message->title, i18n_text(text_id::recovery_write_failed_title));
            EXPECT_EQ(message->body, i18n_text(text_id::recovery_write_failed_body));
            ++n;
        }
        return n;
    }
};

TEST_F(RecoveryWriterTest, WritesAllListsAndReadsBackAtThisBoot) {
    RecoveryWriter writer(file);
    // The braces fill hidden, frozen, muted, efficiency and the enhanced flag. After a successful
    // write the ".tmp" sibling must be gone, and the file must end at '}' with no trailing
    // newline.
    EXPECT_TRUE(writer.write_recovery({hidden, frozen, muted, efficiency, true}, queue.first));
    EXPECT_FALSE(path_exists(path_with_suffix(file, ".tmp")));
    const std::string text = read_text(file);
    EXPECT_EQ(text.back(), '}');
    auto snapshot = parse_snapshot(text);
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    EXPECT_EQ(snapshot->schema, 1u);
    // The stored boot time must lie within one second of the current boot time.
    EXPECT_LE(std::abs(snapshot->boot_time_ms - current_boot_time_ms()), 1000);
    EXPECT_EQ(snapshot->hidden, hidden);
    EXPECT_EQ(snapshot->frozen, frozen);
    EXPECT_EQ(snapshot->muted, muted);
    EXPECT_EQ(snapshot->efficiency, efficiency);
    EXPECT_TRUE(snapshot->enhanced);
    // Serializing the parsed snapshot must reproduce the same bytes, so the format round-trips
    // exactly.
    EXPECT_EQ(text, serialize_snapshot(*snapshot));

    // A later state replaces the file whole.
    EXPECT_TRUE(writer.write_recovery({{}, frozen, {}, {}, false}, queue.first));
    const std::string second = read_text(file);
    EXPECT_NE(second.find("\"hidden\": [],"), std::string::npos) << second;
    snapshot = parse_snapshot(second);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->hidden.empty());
    EXPECT_EQ(snapshot->frozen, frozen);
    // Successful writes send no toast.
    EXPECT_EQ(notifications(), 0u);
}

TEST_F(RecoveryWriterTest, NothingHeldDeletesTheFileEvenWhenEnhanced) {
    const std::string delete_warning = "删除恢复文件失败";
    // The warning is counted before and compared after, so lines logged by other tests do not
    // affect the result.
    const std::size_t warnings = log.count(delete_warning);
    write_text(file, "{}");
    RecoveryWriter writer(file);
    // When every list is empty the file is deleted, even with enhanced set to true.
    EXPECT_TRUE(writer.write_recovery({{}, {}, {}, {}, true}, queue.first));
    EXPECT_FALSE(path_exists(file));
    // Deleting a file that is already gone is no failure and logs nothing.
    EXPECT_TRUE(writer.write_recovery({}, queue.first));
    delete_recovery_file(file);
    EXPECT_EQ(log.count(delete_warning), warnings);
}

// Commands still on their way ride along with what is held; alone, they
// keep the file only while a window is hidden or shown just between two of
// them (which a start after a crash must know of).
TEST_F(RecoveryWriterTest, CommandsOnTheirWayKeepTheFileOnlyForAWindowBetweenTwoOfThem) {
    RecoveryWriter writer(file);
    const std::vector<WindowOnItsWay> last_one_to_come = {{7, 70, true, 1, false}};
    // A single command on its way, with nothing held, leaves no file behind.
    EXPECT_TRUE(writer.write_recovery(RecoveryLists{.on_their_way = last_one_to_come}, queue.first));
    EXPECT_FALSE(path_exists(file));

    const std::vector<WindowOnItsWay> between_two = {{7, 70, true, 1, false}, {8, 70, true, 2, true}};
    // With the second command added, the file is written: hidden stays empty, and on_their_way is
    // stored and read back exactly as given.
    EXPECT_TRUE(writer.write_recovery(RecoveryLists{.on_their_way = between_two}, queue.first));
    ASSERT_TRUE(path_exists(file));
    auto text = read_file_bytes(file);
    ASSERT_TRUE(text);
    auto back = parse_snapshot(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(back->hidden.empty());
    EXPECT_EQ(back->on_their_way, between_two);
}

TEST_F(RecoveryWriterTest, AFileThatCannotBeDeletedIsWarnedAbout) {
    // A folder in the file's place cannot be deleted as a file.
    fs::create_directories(file / "inside");
    const std::string warning =
        "删除恢复文件失败，下次启动可能误判为异常退出并重复执行恢复: " + path_text(file) + " — ";
    const std::size_t before = log.count(warning);
    delete_recovery_file(file);
    EXPECT_EQ(log.count(warning), before + 1);
}

TEST_F(RecoveryWriterTest, OnlyTheFirstFailedWriteOfARunNotifies) {
    // The parent folder does not exist, so even the temporary file cannot be created.
    const fs::path unwritable = dir.path() / "missing-folder" / "recovery.json";
    const std::string error_line =
        "写入崩溃恢复文件失败，核心若异常退出将无法自动找回窗口: " + path_text(unwritable) + " — ";
    const std::size_t before = log.count(error_line);
    RecoveryWriter writer(unwritable);
    // The first failure sends one toast and logs one line.
    EXPECT_FALSE(writer.write_recovery({hidden, {}, {}, {}, false}, queue.first));
    EXPECT_EQ(notifications(), 1u);
    EXPECT_EQ(log.count(error_line), before + 1);

    // A second failure of the same writer is logged again but sends no toast.
    EXPECT_FALSE(writer.write_recovery({hidden, frozen, {}, {}, false}, queue.first));
    EXPECT_EQ(notifications(), 0u);
    EXPECT_EQ(log.count(error_line), before + 2);
}

TEST_F(RecoveryWriterTest, AFailedRenameKeepsTheTemporaryFileAndTheOldTarget) {
    // The file's place holds a non-empty folder, so writing the temporary file succeeds and only
    // the final rename fails.
    fs::create_directories(file / "inside");  // the rename over a folder fails
    RecoveryWriter writer(file);
    EXPECT_FALSE(writer.write_recovery({hidden, {}, {}, {}, false}, queue.first));
    EXPECT_EQ(notifications(), 1u);
    const fs::path temporary = path_with_suffix(file, ".tmp");
    // The temporary file survives with the complete new state, and the folder in the target's
    // place is left untouched.
    ASSERT_TRUE(path_exists(temporary));
    auto kept = parse_snapshot(read_text(temporary));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->hidden, hidden);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// The boot time is the clock in milliseconds minus the uptime: 1'500'999 µs truncates to 1500 ms,
// and 1500 − 500 = 1000. A clock 5 s before 1970 expects −200, which is 0 − 200 and not −5000 −
// 200.
TEST(BootTime, IsTheClockMinusTheUptime) {
    using Clock = std::chrono::system_clock;
    const Clock::time_point at_1500_999ms(std::chrono::duration_cast<Clock::duration>(1'500'999us));
    EXPECT_EQ(boot_time_ms_at(at_1500_999ms, 500), 1000);
    const Clock::time_point before_1970(std::chrono::duration_cast<Clock::duration>(-5s));
    EXPECT_EQ(boot_time_ms_at(before_1970, 200), -200);

    // Two reads 120 ms apart may differ by at most 50 ms, because the clock and the uptime advance
    // together.
    const std::int64_t first = current_boot_time_ms();
    std::this_thread::sleep_for(120ms);
    const std::int64_t second = current_boot_time_ms();
    EXPECT_LE(std::abs(second - first), 50);
}

}  // namespace
}  // namespace veilmark
