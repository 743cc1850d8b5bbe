// The rules' regular expressions: how a pattern reads, the limits that make
// a pattern fail, and the shared cache.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "veilmark/core/targets/regex_cache.hpp"

namespace veilmark {
namespace {

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A pattern whose compiled program takes about `bytes`: a literal compiles to
// one instruction of 8 bytes per character. The cheapest way to reach the
// size limit (a class such as \pL costs several times more to compile).
std::string literal_of_program_bytes(std::size_t bytes) { return std::string(bytes / 8, 'a'); }

struct MatchCase {
    std::string pattern;
    std::string text;
    bool matches;
};

TEST(CompileRegex, HowPatternsRead) {
    const MatchCase cases[] = {
        {"", "anything", true},                      // the empty pattern matches every text
        {"", "", true},
        {"Chrome", "Google Chrome - New Tab", true},  // unanchored
        {"^Chrome", "Google Chrome", false},          // anchors still work
        {"Tab$", "Google Chrome - New Tab", true},
        {"chrome", "Google Chrome", false},           // case-sensitive by default
        {"(?i)chrome", "Google CHROME", true},        // unless the pattern folds case
        {"(?i)ärger", "ÄRGER", true},                 // folding covers non-ASCII letters
        {"^.{5}$", "无标题窗口", true},                // '.' is one code point, not one byte
        {"^.{15}$", "无标题窗口", false},
        {R"(\p{Han}+)", "记事本 - notes.txt", true},  // Unicode classes
        {"[记事]本", "记事本", true},
        {R"(notepad\.exe)", "NOTEPAD.EXE", false},
        {R"((?i)notepad\.exe$)", R"(C:\Windows\NOTEPAD.EXE)", true},
        {"a|b", "xbx", true},
    };
    for (const MatchCase& c : cases) {
        const CompiledRegex regex = compile_regex(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        EXPECT_EQ(regex_search(*regex, c.text), c.matches) << c.pattern << " on " << c.text;
    }
}

TEST(CompileRegex, RefusedPatterns) {
    const std::string refused[] = {
        "(",                  // malformed
        "[a-",                // malformed
        "a(?=b)",             // look-ahead needs backtracking: not offered
        R"((a)\1)",           // back-references likewise
        "a{1001}",            // repetition count above the engine's limit
        repeated("(", 251) + "a" + repeated(")", 251),                      // nested too deep
        repeated("(?:", 300) + "x" + repeated(")", 300),                     // also for groups without capture
        repeated(R"(\pL{1000})", 2),                                          // program far above the limit
        R"(\pL{1000}\pL{200})",                                               // above the engine's memory
        literal_of_program_bytes(kRegexProgramLimit + kRegexProgramLimit / 32),  // compiles, just above 10 MiB
    };
    for (const std::string& pattern : refused)
        EXPECT_FALSE(compile_regex(pattern)) << pattern.substr(0, 60);
}

TEST(CompileRegex, AcceptedAtTheLimits) {
    EXPECT_TRUE(compile_regex(repeated("(", 250) + "a" + repeated(")", 250)));
    // Just under 10 MiB of program.
    EXPECT_TRUE(compile_regex(literal_of_program_bytes(kRegexProgramLimit - kRegexProgramLimit / 32)));
    // Parentheses that are not groups do not count towards the nesting.
    EXPECT_TRUE(compile_regex(repeated(R"(\()", 300)));
    EXPECT_TRUE(compile_regex("[" + repeated("(", 300) + "]"));
    EXPECT_TRUE(compile_regex(R"(\Q)" + repeated("(", 300) + R"(\E)"));
}

TEST(RegexNesting, CountsGroupsOnly) {
    struct Case {
        std::string pattern;
        int depth;
    };
    const Case cases[] = {
        {"abc", 0},          {"(a)(b)", 1},       {"((a)|(?:b(c)))", 3}, {R"(\((a)\))", 1},
        {"[(]((x))", 2},     {"[]()]", 0},         {"[^](](a)", 1},       {"[[:alpha:](]", 0},
        {R"(\Q((\E(a))", 1}, {R"(\Q(((()", 0},     {"a)b(c", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(regex_group_nesting(c.pattern), c.depth) << c.pattern;
}

TEST(CachedRegex, AHitSharesTheCompiledExpression) {
    const CompiledRegex first = cached_regex("shared (pattern)");
    const CompiledRegex second = cached_regex("shared (pattern)");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(cached_regex("shared (pattern) ").get(), first.get());  // the exact text is the key
}

TEST(CachedRegex, AFailedPatternIsNotCached) {
    const std::size_t before = regex_cache_size();
    EXPECT_FALSE(cached_regex("unbalanced ("));
    EXPECT_FALSE(cached_regex("unbalanced ("));
    EXPECT_EQ(regex_cache_size(), before);
}

TEST(CachedRegex, TheEntryAfterTheLimitEmptiesTheCache) {
    int n = 0;
    while (regex_cache_size() < kRegexCacheCapacity)
        ASSERT_TRUE(cached_regex("filler " + std::to_string(n++)));
    const CompiledRegex kept = cached_regex("filler 0");  // a hit changes nothing
    EXPECT_EQ(regex_cache_size(), kRegexCacheCapacity);

    const CompiledRegex newest = cached_regex("the one too many");
    ASSERT_TRUE(newest);
    EXPECT_EQ(regex_cache_size(), 1u);
    EXPECT_EQ(cached_regex("the one too many").get(), newest.get());
    // A handle taken before the purge stays usable.
    ASSERT_TRUE(kept);
    EXPECT_TRUE(regex_search(*kept, "filler 0"));
}

TEST(CachedRegex, ThreadsShareTheCacheSafely) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 400; ++i) {
                const std::string pattern = "thread (" + std::to_string((i * 7 + t) % 700) + ")$";
                const CompiledRegex regex = cached_regex(pattern);
                const std::string text = "thread " + std::to_string((i * 7 + t) % 700);
                if (!regex || !regex_search(*regex, text)) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(regex_cache_size(), kRegexCacheCapacity);
}

}  // namespace
}  // namespace veilmark
