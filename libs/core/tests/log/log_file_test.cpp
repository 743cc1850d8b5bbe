// Logging into the daily files: threshold, standard-error copy, masking of
// the user's profile folder, places, file per day. The log folder is set once
// per process, so every test here shares it and empties it first.
#include "veilmark/core/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "log_capture.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Fixture for every test here. The folder under one temporary directory goes to init_log_dir once
// for the whole suite, because a later call does not move it (see SecondInitialisationIsIgnored).
// Each test then empties that folder and restores the Warn threshold.
class LogFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held through a static pointer so the directory lives from the first test to the last and
        // is removed only in TearDownTestSuite.
        dir_ = new veilmark::testing::TempDir();
        init_log_dir(folder(), 7);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path folder() { return dir_->path() / "data" / "logs"; }

    void SetUp() override {
        std::error_code ignored;
        // Errors are ignored because the folder is often absent. After this a test sees only its
        // own lines, and logging must create the folder again.
        fs::remove_all(folder(), ignored);
        // Reset here and in TearDown so that one test's threshold never carries into the next.
        set_log_level(LogLevel::Warn);
    }
    void TearDown() override { set_log_level(LogLevel::Warn); }

    static std::map<std::string, std::string> files() { return veilmark::testing::log_files(folder()); }
    static std::string all_lines() { return veilmark::testing::log_text(folder()); }

    static veilmark::testing::TempDir* dir_;
};
veilmark::testing::TempDir* LogFile::dir_ = nullptr;

// The line text after the time stamp: "[WARN] text\n".
bool has_line(const std::string& lines, std::string_view label, std::string_view text) {
    // The leading space ties the label to the time stamp before it, and the trailing newline makes
    // the text end the line, so a short text like "w" cannot match inside a longer message.
    return lines.find(" [" + std::string(label) + "] " + std::string(text) + "\n") != std::string::npos;
}

// Walks all 16 pairs. A line reaches the file when its level is at least the threshold, and
// reaches standard error only when it is also Warn or above. With threshold Debug, an Info line
// goes to the file but not to standard error. With threshold Error, a Warn line goes nowhere.
TEST_F(LogFile, ThresholdDecidesWhatReachesTheFileAndStandardError) {
    const LogLevel levels[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error};
    for (LogLevel threshold : levels) {
        for (LogLevel level : levels) {
            // Called by hand so that each pair starts from an empty folder; the fixture runs SetUp
            // only once per test.
            SetUp();
            set_log_level(threshold);
            const std::string text = "阈值 " + std::string(log_level_label(threshold)) + " 行 " +
                                     std::string(log_level_label(level));
            CaptureStderr();
            log_write(level, text);
            const std::string err = GetCapturedStderr();
            const bool passes = level >= threshold;
            const bool echoed = passes && level >= LogLevel::Warn;
            const std::string label(log_level_label(level));
            const std::string lines = all_lines();
            SCOPED_TRACE(text);
            EXPECT_EQ(has_line(lines, label, text), passes);
            // An empty result shows that nothing at all was written for a filtered line.
            EXPECT_EQ(lines.empty(), !passes);
            // The copy on standard error has no time stamp, only "[LABEL] text" and a newline.
            EXPECT_EQ(err, echoed ? "[" + label + "] " + text + "\n" : "");
        }
    }
}

TEST_F(LogFile, HelpersUseTheirLevels) {
    set_log_level(LogLevel::Debug);
    log_debug("d");
    log_info("i");
    log_warn("w");
    const std::string lines = all_lines();
    EXPECT_TRUE(has_line(lines, "DEBUG", "d"));
    EXPECT_TRUE(has_line(lines, "INFO", "i"));
    EXPECT_TRUE(has_line(lines, "WARN", "w"));
}

TEST_F(LogFile, LineHasTheLocalTimeStampAndGoesToTodaysFile) {
    const auto before = log_detail::local_now();
    log_warn("时间戳");
    const auto after = log_detail::local_now();
    const auto contents = files();
    ASSERT_EQ(contents.size(), 1u);
    const auto& [name, text] = *contents.begin();
    // Unless the day changed in between, the file is today's.
    EXPECT_TRUE(name == log_detail::log_file_name(before) || name == log_detail::log_file_name(after)) << name;
    // The sample fixes only the length: 19 characters of "YYYY-MM-DD HH:MM:SS", then the frame and
    // the text, whatever the current time is.
    ASSERT_EQ(text.size(), std::string("2026-03-07 09:05:01 [WARN] 时间戳\n").size()) << text;
    EXPECT_EQ(text.substr(19), " [WARN] 时间戳\n");
    // The file name's date starts after its 9-character prefix, so the line's date must equal the
    // file's date.
    EXPECT_EQ(text.substr(0, 10), name.substr(9, 10));
}

TEST_F(LogFile, WarningsAndErrorsCarryTheirSourcePlace) {
    set_log_level(LogLevel::Warn);
    CaptureStderr();
    // The line number of the ERROR macro just below; the WARN macro is on the line after it.
    const int line = __LINE__ + 1;
    VEILMARK_LOG_ERROR_AT("无法打开");
    VEILMARK_LOG_WARN_AT("注意");
    const std::string err = GetCapturedStderr();
    // The macros record the file as this relative path with backslash separators, followed by ":"
    // and the line.
    const std::string place = "libs\\core\\tests\\log\\log_file_test.cpp:";
    const std::string lines = all_lines();
    EXPECT_TRUE(has_line(lines, "ERROR", "无法打开 (" + place + std::to_string(line) + ")")) << lines;
    EXPECT_TRUE(has_line(lines, "WARN", "注意 (" + place + std::to_string(line + 1) + ")")) << lines;
    EXPECT_EQ(err, "[ERROR] 无法打开 (" + place + std::to_string(line) + ")\n[WARN] 注意 (" + place +
                       std::to_string(line + 1) + ")\n");

    // With Error as the threshold, the Warn call is dropped, while the Error call writes its given
    // file and line unchanged as " (src\y.cpp:42)".
    set_log_level(LogLevel::Error);
    log_warn_at("x.cpp", 1, "被过滤");
    log_error_at("src\\y.cpp", 42, "错误");
    EXPECT_FALSE(all_lines().find("被过滤") != std::string::npos);
    EXPECT_TRUE(has_line(all_lines(), "ERROR", "错误 (src\\y.cpp:42)"));
}

// The case-swapped copy checks that the file masks the profile whatever its ASCII case, while
// standard error keeps the text exactly as given.
TEST_F(LogFile, UserProfileIsMaskedInTheFileOnly) {
    const char* value = std::getenv("USERPROFILE");
    if (value == nullptr || *value == '\0') GTEST_SKIP() << "USERPROFILE is not set";
    const std::string profile(value);
    std::string swapped = profile;
    for (char& c : swapped) {
        // Swaps only ASCII letters, the only ones the masking folds.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string text = "打开 " + swapped + "\\Desktop\\a.txt 与 " + profile + "\\b 失败";

    CaptureStderr();
    log_warn(text);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err, "[WARN] " + text + "\n");
    const std::string lines = all_lines();
    EXPECT_TRUE(has_line(lines, "WARN", "打开 %USERPROFILE%\\Desktop\\a.txt 与 %USERPROFILE%\\b 失败")) << lines;
    // Checks that the original spelling of the profile does not survive in the file.
    EXPECT_EQ(lines.find(profile), std::string::npos);
}

// The text's own CR, LF and tab are kept; the frame adds only its single closing newline.
TEST_F(LogFile, TextIsWrittenUnchangedWithItsOwnLineBreaks) {
    log_warn("第一行\r\n第二行\n\t第三行");
    const std::string lines = all_lines();
    EXPECT_EQ(lines.substr(19), " [WARN] 第一行\r\n第二行\n\t第三行\n");
}

// write_log_line takes any label, ignores the threshold (Error here) and sends nothing to standard
// error. Lines keep their call order.
TEST_F(LogFile, UnfilteredLinesCarryTheirOwnLabel) {
    set_log_level(LogLevel::Error);
    CaptureStderr();
    write_log_line("START", "核心启动");
    write_log_line("EXIT", "核心退出");
    EXPECT_EQ(GetCapturedStderr(), "");
    const std::string lines = all_lines();
    EXPECT_TRUE(has_line(lines, "START", "核心启动"));
    EXPECT_TRUE(has_line(lines, "EXIT", "核心退出"));
    EXPECT_LT(lines.find("[START]"), lines.find("[EXIT]"));
}

// With an explicit time, the file is chosen by that time's date, so two lines one second apart
// across midnight land in two files.
TEST_F(LogFile, LinesAroundMidnightGoToTwoFiles) {
    log_detail::write_log_line_at({2026, 3, 7, 23, 59, 59}, "WARN", "午夜前");
    log_detail::write_log_line_at({2026, 3, 8, 0, 0, 0}, "WARN", "午夜后");
    const auto contents = files();
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents.at("Veilmark-2026-03-07.log"), "2026-03-07 23:59:59 [WARN] 午夜前\n");
    EXPECT_EQ(contents.at("Veilmark-2026-03-08.log"), "2026-03-08 00:00:00 [WARN] 午夜后\n");
}

// The folder is absent after SetUp. The first write creates it, and the second is appended to the
// same day's file instead of replacing it.
TEST_F(LogFile, LinesAppendAndTheFolderIsCreatedWhenMissing) {
    ASSERT_FALSE(fs::exists(folder()));
    log_detail::write_log_line_at({2026, 3, 7, 1, 2, 3}, "INFO", "一");
    log_detail::write_log_line_at({2026, 3, 7, 1, 2, 4}, "INFO", "二");
    EXPECT_EQ(files().at("Veilmark-2026-03-07.log"), "2026-03-07 01:02:03 [INFO] 一\n2026-03-07 01:02:04 [INFO] 二\n");
}

// The second call names another folder and retention 1. Logging still goes to the first folder,
// and the other folder stays empty.
TEST_F(LogFile, SecondInitialisationIsIgnored) {
    veilmark::testing::TempDir other;
    init_log_dir(other.path(), 1);
    log_warn("仍在原处");
    EXPECT_TRUE(has_line(all_lines(), "WARN", "仍在原处"));
    EXPECT_TRUE(fs::is_empty(other.path()));
}

}  // namespace
}  // namespace veilmark
