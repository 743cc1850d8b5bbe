// Logs, folders, links and regular-expression breadth: the log trimming for
// upload, the choice of the current run's log text, the link check, the
// folder commands over a recording fake of the shell, and the breadth counts
// with their cache shared between threads.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/log_trim.hpp"
#include "commands/maintenance_commands.hpp"
#include "commands/regex_breadth.hpp"
#include "commands/session_log.hpp"
#include "commands/shell_open.hpp"
#include "commands/link_check.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/targets/regex_cache.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using Counts = std::vector<std::optional<std::uint32_t>>;

// n lines of the given length ("a…a"), each ending in "\n".
std::string lines_of(std::size_t n, std::size_t length, char fill = 'a') {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(length, fill).push_back('\n');
    return out;
}

std::size_t count_lines(std::string_view text) {
    // Counts line feeds plus one for an unterminated last line, so "a\n" counts 1 and the empty
    // text also counts 1.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.ends_with('\n') ? 0 : 1);
}

// ---- trim_log_for_upload ----

TEST(LogTrim, TextsWithinTheBudgetStayAsTheyAre) {
    // Texts of up to 2457 bytes come back unchanged. 2458, used in the next test, is the first
    // size that gets trimmed.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2456}, std::size_t{2457}}) {
        // The text is size/10 lines of 10 bytes, padded with 'b'. For 2457 that is 245 lines (2450
        // bytes) plus 7 'b'.
        std::string text = lines_of(size / 10, 9);
        text.append(size - text.size(), 'b');
        ASSERT_EQ(text.size(), size);
        EXPECT_EQ(trim_log_for_upload(text), text) << size;
    }
    // Carriage returns too: only longer texts are rewritten.
    std::string crlf;
    while (crlf.size() + 4 <= 2457) crlf += "ab\r\n";
    EXPECT_EQ(trim_log_for_upload(crlf), crlf);
}

TEST(LogTrim, ShortLinesOverTheBudgetKeepFirstLineNoteAndTheLastLinesThatFit) {
    // 2458 bytes: a first line "HEAD" then 9-byte lines "000000001" ... and one
    // shorter last line.
    std::string text = "HEAD\n";
    int number = 1;
    // The loop adds 244 numbered lines, which brings the text to 2445 bytes. Twelve 'z' and a line
    // feed then make 2458.
    while (text.size() + 10 <= 2458 - 5) {
        char line[16];
        std::snprintf(line, sizeof line, "%09d\n", number++);
        text += line;
    }
    text.append(2458 - text.size() - 1, 'z').push_back('\n');
    ASSERT_EQ(text.size(), 2458u);
    const std::size_t total = count_lines(text);

    const std::string out = trim_log_for_upload(text);
    // Budget: 4 + 58 + sum(len + 1) <= 2457.
    const std::size_t last_len = text.size() - 1 - text.rfind('\n', text.size() - 2) - 1;
    // The budget starts at 75 (4 + 58 + 13) with the last line kept. 238 more 10-byte lines fit,
    // bringing it to 2455, so 239 lines are kept. With 246 lines in all, the note says 6 were left
    // out.
    std::size_t used = 4 + 58 + last_len + 1;
    std::size_t kept = 1;
    while (used + 10 <= 2457) used += 10, ++kept;
    const std::size_t left_out = total - 1 - kept;
    ASSERT_GT(left_out, 0u);

    const std::string head = "HEAD\n……（超出上报长度，已省略中间 " + std::to_string(left_out) + " 行）\n";
    ASSERT_TRUE(out.starts_with(head)) << out.substr(0, 120);
    const std::string tail = out.substr(head.size());
    EXPECT_EQ(count_lines(tail), kept);
    EXPECT_TRUE(tail.ends_with(std::string(last_len, 'z'))) << "no final line feed";
    // The kept lines are exactly the text's final lines, with only the final line feed dropped.
    EXPECT_TRUE(text.ends_with(tail + "\n")) << "the tail is the text's last lines";
    // tail.size() counts one separator fewer than kept lines, and the +1 restores the cost of len
    // + 1 per line.
    EXPECT_LE(4 + 58 + tail.size() + 1, 2457u);
}

TEST(LogTrim, KeptLinesMayFillTheBudgetExactly) {
    // A first line of `first` bytes, then 400 lines of 9 digits: each kept
    // line costs 10, so 9 + 58 + 239 * 10 fills the 2457 bytes exactly.
    const struct {
        std::size_t first;
        std::size_t kept;
    } cases[] = {{8, 239}, {9, 239}, {10, 238}};
    std::vector<std::string> lines;
    for (int i = 1; i <= 400; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%09d", i);
        lines.emplace_back(line);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string text = std::string(c.first, 'F') + "\n";
        for (const std::string& line : lines) text += line + "\n";
        std::string expected = std::string(c.first, 'F') + "\n……（超出上报长度，已省略中间 " +
                               std::to_string(lines.size() - c.kept) + " 行）\n";
        // The kept lines are joined by line feeds, with none after the last one.
        for (std::size_t i = lines.size() - c.kept; i < lines.size(); ++i) {
            if (i != lines.size() - c.kept) expected += "\n";
            expected += lines[i];
        }
        EXPECT_EQ(trim_log_for_upload(text), expected);
    }
}

TEST(LogTrim, OneLongLineComesBackWithALineFeedOnly) {
    // A single line leaves no middle lines to drop, so no note appears. Only a trailing line feed
    // is added, and "\r\n" is reduced to it.
    const std::string line(5000, 'x');
    EXPECT_EQ(trim_log_for_upload(line), line + "\n");
    EXPECT_EQ(trim_log_for_upload(line + "\r\n"), line + "\n");
}

TEST(LogTrim, CarriageReturnsGoAndALongFirstLineLeavesOnlyTheNote) {
    // Lines end with "\r\n" in the input and with a bare "\n" afterwards.
    std::string text = "first\r\n" + std::string();
    for (int i = 0; i < 400; ++i) text += "line" + std::to_string(i) + "\r\n";
    const std::string out = trim_log_for_upload(text);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_TRUE(out.starts_with("first\n……（超出上报长度，已省略中间 "));
    // The last kept line comes back without a line feed.
    EXPECT_TRUE(out.ends_with("\nline399"));

    // A first line that leaves no room: the note and nothing after it.
    const std::string long_first = std::string(2400, 'f') + "\n" + lines_of(10, 20);
    EXPECT_EQ(trim_log_for_upload(long_first),
              std::string(2400, 'f') + "\n……（超出上报长度，已省略中间 10 行）\n");
}

// ---- current_session_log ----

struct LogFile {
    std::string name;
    std::string content;
};

struct SessionCase {
    const char* what;
    std::vector<LogFile> files;
    std::string expected;
};

TEST(SessionLog, PicksTheNewestFilesAndTheLinesFromTheLastStart) {
    const std::string s1 = "2026-03-07 09:00:00 [START] 核心启动 a\n";
    const std::string s2 = "2026-03-08 10:00:00 [START] 核心启动 b\n";
    const std::string w = "2026-03-08 10:00:01 [WARN] 警告\n";
    // These cases expect the texts of two files to be joined by an empty line, and an unterminated
    // last line to stay as it is.
    const std::vector<SessionCase> cases = {
        {"no files", {}, ""},
        {"several starts today: from the last one",
         {{"Veilmark-2026-03-08.log", s1 + w + s2 + w + "tail"}},
         s2 + w + "tail"},
        {"no start today: yesterday from its last start, a line feed, all of today",
         {{"Veilmark-2026-03-07.log", "old\n" + s1 + "y1\n"}, {"Veilmark-2026-03-08.log", w}},
         s1 + "y1\n" + "\n" + w},
        {"no start in the two newest: both whole, older first; the third is never read",
         {{"Veilmark-2026-03-06.log", s1}, {"Veilmark-2026-03-07.log", "b\n"}, {"Veilmark-2026-03-08.log", "c\n"}},
         "b\n\nc\n"},
        {"the former name sorts after this program's name on the same day",
         {{"Tarnwick-2026-03-08.log", "former\n"}, {"Veilmark-2026-03-08.log", "current\n"}},
         "former\n\ncurrent\n"},
        {"dates, not names, order the files; other names are not log files",
         {{"Veilmark-2026-3-9.log", "ninth\n"},
          {"Veilmark-2026-03-10.log.bak", s2},
          {"veilmark-2026-03-11.log", s2},
          {"Veilmark-2026-03-08.log", "eighth\n"},
          {"notes.txt", s2}},
         "eighth\n\nninth\n"},
        {"a label with a blank inside is no start line",
         {{"Veilmark-2026-03-08.log", "x [ START] y\nz\n"}},
         "x [ START] y\nz\n"},
        {"a file that is not UTF-8 is skipped and still counts",
         {{"Veilmark-2026-03-06.log", s1}, {"Veilmark-2026-03-07.log", "a\n"}, {"Veilmark-2026-03-08.log", "\xff\xfe"}},
         "a\n"},
    };
    for (const SessionCase& c : cases) {
        testing::TempDir temp;
        const auto logs = temp.path() / "logs";
        std::filesystem::create_directories(logs);
        for (const LogFile& file : c.files) ASSERT_TRUE(write_file_flushed(logs / file.name, file.content));
        EXPECT_EQ(current_session_log(logs), c.expected) << c.what;
    }
    // A folder that does not exist gives empty text instead of an error.
    EXPECT_EQ(current_session_log("/no/such/folder/anywhere"), "");
}

TEST(SessionLog, LongSessionsAreTrimmedForUpload) {
    testing::TempDir temp;
    std::string text = "2026-03-08 10:00:00 [START] 核心启动\r\n";
    for (int i = 0; i < 300; ++i) text += "2026-03-08 10:00:01 [INFO] line " + std::to_string(i) + "\r\n";
    // The "before" line comes ahead of the start line, so it is not part of the session that is
    // trimmed.
    ASSERT_TRUE(write_file_flushed(temp.path() / "Veilmark-2026-03-08.log", "before\n" + text));
    const std::string out = current_session_log(temp.path());
    EXPECT_TRUE(out.starts_with("2026-03-08 10:00:00 [START] 核心启动\n……（超出上报长度，已省略中间 ")) << out.substr(0, 100);
    EXPECT_TRUE(out.ends_with("[INFO] line 299"));
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

// ---- the link check and the folder commands ----

TEST(OpenExternal, OnlyAllowedPrefixesWithoutControlCharactersOrQuotes) {
    // Prefixes match exactly, including case, and a bare prefix passes. Leading whitespace, http,
    // file and plain paths are refused. A quote, CR, LF, NUL or DEL anywhere refuses the link,
    // while other non-ASCII text passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/guide?x=1", true},
        {"mailto:someone@example.com", true},
        {"ms-settings:taskbar", true},
        {"mailto:", true},
        {"https://", true},
        {"https://例子.cn/页面 说明", true},
        {"HTTPS://example.com", false},
        {"Mailto:a@b.c", false},
        {" https://example.com", false},
        {"\thttps://example.com", false},
        {"http://example.com", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"C:\\Windows\\System32\\cmd.exe", false},
        {"ms-settings", false},
        {"", false},
        {"https://example.com/\" --new-arg", false},
        {"https://example.com/\r\nx", false},
        {"https://example.com/\nx", false},
        {std::string("https://example.com/\0x", 22), false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xc2\x85", false},
        {"https://example.com/\xc2\xa0", true},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(external_link_allowed(url), allowed) << url;
}

struct FakeSystem {
    std::filesystem::path data;
    std::filesystem::path program = "C:/app";
    std::vector<std::string> opened;
    std::optional<std::string> shell_error;

    std::expected<void, std::string> record_open(const std::string& target) {
        opened.push_back(target);
        if (shell_error) return std::unexpected(*shell_error);
        return {};
    }

    MaintenancePort port() {
        MaintenancePort p;
        // The lambdas capture this, so the FakeSystem must stay alive, and in place, while the
        // port is used.
        p.data_dir = [this] { return data; };
        p.program_dir = [this] { return program; };
        p.open_link = [this](const std::string& target) { return record_open(target); };
        // The folder reaches the record as UTF-8 text through path_text.
        p.open_folder = [this](const std::filesystem::path& folder) { return record_open(path_text(folder)); };
        return p;
    }
};

TEST(OpenExternal, RefusalIsTextFortySixInTheCurrentLanguageAndReachesNoShell) {
    FakeSystem system;
    for (const char* setting : {"en", "zh-TW", "zh-CN"}) {
        const UiLanguage language = resolve_language(setting);
        Answer refused = open_external(system.port(), "http://example.com");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), text_in(language, text_id::link_not_allowed));
    }
    EXPECT_EQ(open_external(system.port(), "HTTPS://x").error(), "只允许打开 https/mailto/ms-settings 链接");
    EXPECT_TRUE(system.opened.empty());

    // An allowed link answers JSON null on success. The refused links above never reached the
    // record.
    EXPECT_EQ(open_external(system.port(), "mailto:"), json::Value(nullptr));
    system.shell_error = "打开失败（ShellExecute 返回 31）";
    EXPECT_EQ(open_external(system.port(), "ms-settings:taskbar").error(), "打开失败（ShellExecute 返回 31）");
    EXPECT_EQ(system.opened, (std::vector<std::string>{"mailto:", "ms-settings:taskbar"}));
}

TEST(FolderCommands, LogFolderIsCreatedThenOpenedAndProgramFolderOpenedAsIs) {
    testing::TempDir temp;
    FakeSystem system;
    // Both folders are missing. open_log_dir creates logs together with its missing parents before
    // opening it.
    system.data = temp.path() / "data" / "deeper";
    EXPECT_EQ(open_log_dir(system.port()), json::Value(nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(system.data / "logs"));
    EXPECT_EQ(open_program_dir(system.port()), json::Value(nullptr));
    ASSERT_EQ(system.opened.size(), 2u);
    EXPECT_EQ(path_from_utf8(system.opened[0]), system.data / "logs");
    // The program folder is opened as given, with no creation step.
    EXPECT_EQ(system.opened[1], path_text(system.program));

    system.shell_error = "打开失败（ShellExecute 返回 2）";
    // The shell's failure text is passed through unchanged by both commands.
    EXPECT_EQ(open_log_dir(system.port()).error(), "打开失败（ShellExecute 返回 2）");
    EXPECT_EQ(open_program_dir(system.port()).error(), "打开失败（ShellExecute 返回 2）");

    // A file where the data folder should be: the system's text, no shell call.
    system.opened.clear();
    ASSERT_TRUE(write_file_flushed(temp.path() / "file", "x"));
    // With a file in the way, creating the logs folder fails. The test expects the operating
    // system's error text, and no shell call is made.
    system.data = temp.path() / "file";
    Answer failed = open_log_dir(system.port());
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
    EXPECT_TRUE(system.opened.empty());
}

TEST(ShellOpen, FailureTextCarriesTheShellsCode) {
    EXPECT_EQ(shell_open_failure(2), "打开失败（ShellExecute 返回 2）");
    // A code of 0 is formatted like any other code.
    EXPECT_EQ(shell_open_failure(0), "打开失败（ShellExecute 返回 0）");
}

// ---- regex_breadth ----

TEST(RegexBreadth, SamplesAreFixed) {
    const auto& samples = regex_breadth_samples();
    // The samples are fixed, so the counts in the next test stay stable.
    ASSERT_EQ(samples.size(), 200u);
    EXPECT_EQ(samples[0], "C:\\Program Files\\0器文档览[L9.exe");
    EXPECT_EQ(samples[1], "E:\\我的程序\\-0)bR天c 口EZ.exe");
    EXPECT_EQ(samples[2], "D:\\Games\\音设wxied.exe");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Samples whose index ends in 0, 1 or 2 are the .exe paths with a backslash, which is 60
        // of the 200.
        EXPECT_EQ(samples[i].ends_with(".exe") && samples[i].find('\\') != std::string::npos, i % 10 < 3) << i;
        EXPECT_LE(samples[i].size(), 61u) << i;
    }
}

TEST(RegexBreadth, CountsOfKnownPatterns) {
    EXPECT_EQ(regex_breadth({"", ".*", "(?i)\\.exe", "\\\\", "^C:", "Program", "(", "a)", "\\p{Han}{40}"}),
              (Counts{200, 200, 60, 60, 34, 17, std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(regex_breadth({"", "("}), (Counts{200, std::nullopt}));
    EXPECT_EQ(regex_breadth({}), Counts{});
    // Patterns that would be slow or huge elsewhere are bounded or refused.
    EXPECT_EQ(regex_breadth({"(a*)*%", "((((((((((x{1000}){1000}){1000}))))))))"}), (Counts{0, std::nullopt}));
}

TEST(RegexBreadth, AnswerThroughTheDispatcherIsCountsAndNulls) {
    // Both runners execute jobs inline, so the reply has been delivered by the time invoke
    // returns.
    Dispatcher dispatcher([](auto job) { job(); }, [](auto job) { job(); });
    FakeSystem system;
    install_maintenance(dispatcher, system.port());
    std::optional<Answer> answer;
    Reply reply([&](Answer a) { answer = std::move(a); });
    auto args = json::parse(R"({"patterns":["", "(", "^C:"]})");
    ASSERT_TRUE(args);
    ASSERT_TRUE(dispatcher.invoke("regex_breadth", *args, reply));
    ASSERT_TRUE(answer && answer->has_value());
    // A nullopt count is written as JSON null, in the order of the patterns.
    EXPECT_EQ(json::write_compact(**answer), "[200,null,34]");
}

TEST(RegexBreadth, ConcurrentCallsShareTheCacheAndAgree) {
    std::vector<std::string> patterns;
    for (int i = 0; i < 40; ++i) patterns.push_back("x" + std::to_string(i) + "|^C:");
    patterns.push_back("(");
    // The expected counts come from one call on this thread, before any contention.
    const Counts expected = regex_breadth(patterns);
    std::vector<Counts> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            // Each thread also adds patterns of its own, so inserts and
            // emptyings of the cache interleave with the lookups.
            std::vector<std::string> own;
            for (int i = 0; i < 150; ++i) own.push_back("t" + std::to_string(t) + "_" + std::to_string(i));
            for (int round = 0; round < 3; ++round) {
                (void)regex_breadth(own);
                results[t] = regex_breadth(patterns);
                if (results[t] != expected) return;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const Counts& result : results) EXPECT_EQ(result, expected);
    // Even after eight threads each add 150 patterns of their own, the cache stays within its
    // capacity.
    EXPECT_LE(regex_cache_size(), kRegexCacheCapacity);
}

}  // namespace
}  // namespace veilmark::config
