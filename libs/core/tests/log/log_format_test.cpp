// The pure parts of logging: dates, file names, the line frame, masking and
// the clean-up of old files (with "today" given).
#include "veilmark/core/log/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using log_detail::LocalDateTime;

// Days are counted from 1970-01-01 as day 0 and are negative before it. Year 0 exists, so year -1
// comes just before it. The -400 case lies one 400-year cycle of 146097 days before the year-0
// case.
TEST(DaysFromCivil, KnownDates) {
    const struct {
        std::int64_t year;
        std::uint32_t month, day;
        std::int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},
        {2000, 3, 1, 11017},
        {1969, 12, 31, -1},
        {2026, 3, 8, 20520},
        {2000, 2, 29, 11016},
        {1900, 3, 1, -25508},
        {0, 3, 1, -719468},
        {0, 1, 1, -719528},
        {-1, 1, 1, -719893},
        {-400, 3, 1, -719468 - 146097},
        {-1, 12, 31, -719529},
        // A day past the month's end counts on into the next month.
        {2026, 2, 31, 20515},
        {2026, 3, 3, 20515},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    }
}

// Every valid day from -2000 to 2400 must be exactly one more than the day before, so month ends,
// leap days and year boundaries leave no gap and no repeat.
TEST(DaysFromCivil, ConsecutiveDaysAcrossFourThousandYears) {
    auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const std::uint32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Anchored on the function itself; only the step of one day per date is checked.
    std::int64_t expected = days_from_civil(-2000, 1, 1);
    for (std::int64_t year = -2000; year <= 2400; ++year) {
        for (std::uint32_t month = 1; month <= 12; ++month) {
            // February gains a day in leap years, for example 2000 (divisible by 400) but not 1900
            // (divisible by 100).
            const std::uint32_t length = lengths[month - 1] + (month == 2 && leap(year) ? 1 : 0);
            for (std::uint32_t day = 1; day <= length; ++day) {
                ASSERT_EQ(days_from_civil(year, month, day), expected) << year << "-" << month << "-" << day;
                ++expected;
            }
        }
    }
}

// Years far beyond any real date clamp to the int64 limits instead of wrapping around.
TEST(DaysFromCivil, ExtremeYearsSaturateInsteadOfOverflowing) {
    EXPECT_EQ(days_from_civil(INT64_MAX, 12, 31), INT64_MAX);
    EXPECT_EQ(days_from_civil(INT64_MIN, 1, 1), INT64_MIN);
}

// The year is padded with zeros to four digits in both the file name and the line. A line is "date
// time [LABEL] text" plus one newline, which is added even when the text already ends with one.
TEST(LogFrame, FileNameAndLine) {
    const LocalDateTime time{2026, 3, 7, 9, 5, 1};
    EXPECT_EQ(log_detail::log_file_name(time), "Veilmark-2026-03-07.log");
    EXPECT_EQ(log_detail::log_file_name({987, 12, 31, 0, 0, 0}), "Veilmark-0987-12-31.log");
    EXPECT_EQ(log_detail::format_log_line(time, "WARN", "出错了"), "2026-03-07 09:05:01 [WARN] 出错了\n");
    EXPECT_EQ(log_detail::format_log_line({2026, 12, 31, 23, 59, 59}, "START", "a\r\nb\n"),
              "2026-12-31 23:59:59 [START] a\r\nb\n\n");
}

// Matching trims surrounding whitespace and ignores case, and "warning" is accepted as Warn. Any
// unknown or empty text falls back to Warn, so "err" gives Warn, not Error.
TEST(LogLevel, ParsesLikeTheConfigurationLoader) {
    const struct {
        std::string_view text;
        LogLevel level;
    } cases[] = {
        {"debug", LogLevel::Debug}, {" DEBUG\t", LogLevel::Debug}, {"Info", LogLevel::Info},
        {"warn", LogLevel::Warn},   {"warning", LogLevel::Warn},   {"error", LogLevel::Error},
        {"ERROR ", LogLevel::Error}, {"", LogLevel::Warn},         {"trace", LogLevel::Warn},
        {"err", LogLevel::Warn},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_log_level(c.text), c.level) << "\"" << c.text << "\"";
    EXPECT_EQ(log_level_label(LogLevel::Debug), "DEBUG");
    EXPECT_EQ(log_level_label(LogLevel::Info), "INFO");
    EXPECT_EQ(log_level_label(LogLevel::Warn), "WARN");
    EXPECT_EQ(log_level_label(LogLevel::Error), "ERROR");
}

// Matches are taken left to right without overlap, and each one becomes "%USERPROFILE%". A partial
// match, an empty profile or a different path separator leaves the text as it is. For "aaa" with
// profile "aa", the first two letters match and the third is left over.
TEST(MaskUserProfile, EveryOccurrenceIgnoringAsciiCase) {
    const struct {
        std::string_view text;
        std::string_view profile;
        std::string_view masked;
    } cases[] = {
        {R"(open c:\users\ANN\Desktop\a.txt and C:\USERS\ann\x)", R"(C:\Users\Ann)",
         R"(open %USERPROFILE%\Desktop\a.txt and %USERPROFILE%\x)"},
        {R"(C:\Users\Anna)", R"(C:\Users\Ann)", R"(%USERPROFILE%a)"},
        {R"(C:\Users\Ann)", R"(C:\Users\Ann)", "%USERPROFILE%"},  // the text is exactly the profile
        {R"(C:\Users\An)", R"(C:\Users\Ann)", R"(C:\Users\An)"},
        {"anything", "", "anything"},
        {"aaaa", "aa", "%USERPROFILE%%USERPROFILE%"},
        {"aaa", "aa", "%USERPROFILE%a"},
        // Only ASCII letters fold; other characters must be equal.
        {R"(C:\用户\Ä\x)", R"(c:\用户\Ä)", R"(%USERPROFILE%\x)"},
        {R"(C:\用户\ä\x)", R"(c:\用户\Ä)", R"(C:\用户\ä\x)"},
        {R"(C:/Users/Ann)", R"(C:\Users\Ann)", R"(C:/Users/Ann)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_detail::mask_user_profile(c.text, c.profile), c.masked) << "text \"" << c.text << "\"";
    }
}

// Each test gets its own temporary directory; the "logs" subfolder exists only once create() has
// run.
class CleanOldLogs : public ::testing::Test {
protected:
    fs::path folder() const { return dir_.path() / "logs"; }

    void create(const std::vector<std::string>& names) {
        fs::create_directories(folder());
        // u8path lets the names be given as UTF-8 strings.
        for (const auto& name : names) std::ofstream(folder() / fs::u8path(name)) << "x\n";
    }

    std::set<std::string> remaining() const {
        std::set<std::string> names;
        // Only names are compared, so files and folders are listed alike.
        for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
        return names;
    }

    veilmark::testing::TempDir dir_;
};

// Today is day 20520 and retention is 7, so a dated name is deleted when its day is below 20514.
// Both capitalised prefixes count. The numbers may carry a plus sign or extra leading zeros, or be
// unpadded. The exact prefix case, the lower-case ".log", a month from 1 to 12 and a day from 1 to
// 31 are required.
TEST_F(CleanOldLogs, DeletesFilesOfBothProductsOlderThanTheRetention) {
    // Kept names are too new, malformed, wrongly cased, out of range, have a year beyond int64, or
    // have another prefix. February 31 rolls over to day 20515, so it stays.
    const std::vector<std::string> kept = {
        "Veilmark-2026-03-02.log",  "Veilmark-2026-3-2.log",     "Veilmark-2026-03-08.log",
        "veilmark-2026-01-01.log",  "Veilmark-2026-13-01.log",   "Veilmark-2026-01-01-2.log",
        "Veilmark-2026-01-01.txt",  "Veilmark-2027-01-01.log",   "Veilmark-2026-01-00.log",
        "Veilmark-2026-01-32.log",  "Veilmark-2026-01.log",      "Veilmark-2026-+-01.log",
        "Veilmark--2026-01-01.log", "Veilmark-2026--1-01.log",   "Veilmark-2026-01-02.LOG",
        "Veilmark-2026-01-01 .log", "Veilmark- 2026-01-01.log",  "tarnwick-2020-01-01.log",
        "Other-2020-01-01.log",     "Veilmark-x-01-01.log",      "Veilmark-99999999999999999999-01-01.log",
        "Veilmark-2026-02-31.log",
    };
    const std::vector<std::string> deleted = {
        "Veilmark-2026-03-01.log", "Tarnwick-2025-12-31.log", "Veilmark-+2026-+02-+28.log",
        "Veilmark-1-1-1.log",      "Veilmark-00002026-003-001.log",
    };
    create(kept);
    create(deleted);
    // A folder with a log file's name is left alone.
    fs::create_directory(folder() / "Veilmark-2000-01-01.log");

    // The third argument is today as a day number; 7 keeps today and the six days before it.
    clean_old_logs(folder(), 7, days_from_civil(2026, 3, 8));

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("Veilmark-2000-01-01.log");
    EXPECT_EQ(remaining(), expected);
}

// Retention 0 turns cleaning off, both with a given date and with the local one.
TEST_F(CleanOldLogs, RetentionZeroKeepsEverything) {
    create({"Veilmark-1990-01-01.log", "Tarnwick-1990-01-01.log"});
    clean_old_logs(folder(), 0, days_from_civil(2026, 3, 8));
    clean_old_logs(folder(), 0);
    EXPECT_EQ(remaining(), (std::set<std::string>{"Veilmark-1990-01-01.log", "Tarnwick-1990-01-01.log"}));
}

// Retention 1 keeps only today among past days; later dates are never counted as old, so the next
// day's file stays too.
TEST_F(CleanOldLogs, RetentionOneKeepsOnlyToday) {
    create({"Veilmark-2026-03-08.log", "Veilmark-2026-03-07.log", "Veilmark-2026-03-09.log"});
    clean_old_logs(folder(), 1, days_from_civil(2026, 3, 8));
    EXPECT_EQ(remaining(), (std::set<std::string>{"Veilmark-2026-03-08.log", "Veilmark-2026-03-09.log"}));
}

// Without a date, the local date is used. Year 2000 is well past seven days, and year 9999 is in
// the future on any present clock.
TEST_F(CleanOldLogs, UsesTheLocalDateWhenNoneIsGiven) {
    create({"Veilmark-2000-01-01.log", "Veilmark-9999-01-01.log"});
    clean_old_logs(folder(), 7);
    EXPECT_EQ(remaining(), (std::set<std::string>{"Veilmark-9999-01-01.log"}));
}

// A missing folder is neither an error nor created.
TEST_F(CleanOldLogs, MissingFolderIsNotAnError) {
    clean_old_logs(folder(), 7, days_from_civil(2026, 3, 8));
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace veilmark
