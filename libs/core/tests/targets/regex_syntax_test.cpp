// How the shorthand classes, word boundaries and named groups of rule
// patterns read on Chinese and other non-ASCII text.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>

#include "veilmark/core/targets/regex_cache.hpp"
#include "veilmark/core/targets/regex_syntax.hpp"

namespace veilmark {
namespace {

struct MatchCase {
    std::string pattern;
    std::string text;
    bool matches;
};

// "１" is a full-width digit, "١٢٣" Arabic-Indic digits, "\u3000" the
// ideographic space, "\u00a0" a no-break space.
TEST(UnicodeRegexSyntax, ShorthandClassesCoverEveryScript) {
    const MatchCase cases[] = {
        // \w
        {R"(^\w+ - 记事本$)", "文档 - 记事本", true},
        {R"(^\w+$)", "Ärger_文档１", true},
        {R"(^\w+$)", "文档—草稿", false},          // an em dash is not a word character
        {R"(^\w+$)", "देवनागरी", true},            // combining marks belong to words
        {R"(\W)", "文档", false},
        {R"(^\W+$)", "——·，", true},
        {R"(\W)", "\n", true},
        // \d
        {R"(^第\d页$)", "第１页", true},
        {R"(^\d+$)", "١٢٣", true},
        {R"(\d)", "一二三", false},                // Han numerals are letters
        {R"(\D)", "１２", false},
        {R"(^\D+$)", "一二三", true},
        // \s
        {R"(文档\s记事本)", "文档\u3000记事本", true},
        {R"(a\sb)", "a\u00a0b", true},
        {R"(a\sb)", "a\vb", true},
        {R"(a\sb)", "a\u2028b", true},
        {R"(^\S+$)", "文档\u3000", false},
        {R"(^\S+$)", "文档", true},
        // The same inside classes.
        {R"(^[\w.]+$)", "报告.docx", true},
        {R"(^[\w-]+$)", "文档-草稿", true},        // '-' after a shorthand is still a member
        {R"(^[\d\s]+$)", "１２\u3000３", true},
        {R"(^[^\w]+$)", "——", true},
        {R"([^\w])", "文档", false},
        {R"([^\w])", "\n", true},
        {R"(^[\W]+$)", "——·", true},
        {R"([\W])", "文档", false},
        {R"(^[^\W]+$)", "文档_1", true},
        {R"(^[^\W\d]+$)", "文档_x", true},         // word characters but no digits
        {R"(^[^\W\d]+$)", "文档１", false},
        {R"(^[\W\d]+$)", "——１", true},
        {R"(^[\W\d]+$)", "文", false},
        {R"(^[^\S\n]+$)", "\u3000 \t", true},      // white space other than a line feed
        {R"(^[^\S\n]+$)", " \n", false},
        {R"(^[\D]+$)", "一二", true},
        {R"([^\D])", "１", true},
        {R"(^[\S]+$)", "文档", true},
        {R"(^[\s]+$)", "\u3000", true},
        {R"(^[]\w]+$)", "文]档", true},            // a leading ']' is a member
        {R"(^[^]\w]+$)", "·—", true},
        // Escapes that only look like shorthands.
        {R"(\\w)", "\\w", true},
        {R"(\\w)", "文", false},
        {R"(^[\\w]+$)", "w\\w", true},
        {R"([\\w])", "文", false},
        {R"(\Q\w\E)", "a\\wb", true},
        {R"(\Q\w\E)", "文", false},
        {R"(\\\w)", "\\文", true},
        // POSIX classes stay ASCII.
        {R"([[:word:]])", "文档", false},
        {R"(^[[:word:]\w]+$)", "文档x", true},
        // Named groups in both spellings.
        {R"((?<name>记事本)$)", "无标题 - 记事本", true},
        {R"((?P<name>记事本)$)", "无标题 - 记事本", true},
        {R"(^(?<a>\w+) - (?<b>\w+)$)", "文档 - 记事本", true},
        // \b and \B keep RE2's ASCII word boundaries: Chinese characters are
        // not word characters to them.
        {R"(\b记事本\b)", "文档 记事本", false},
        {R"(\B记事本)", "文档记事本", true},
        {R"(\bnotes\b)", "记事本notes", true},
        {R"(\bnotes)", "文档 notes", true},
        {R"(\bnotes)", "footnotes", false},
    };
    for (const MatchCase& c : cases) {
        const CompiledRegex regex = compile_regex(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        EXPECT_EQ(regex_search(*regex, c.text), c.matches) << c.pattern << " on \"" << c.text << "\"";
    }
}

TEST(UnicodeRegexSyntax, NamedGroupsKeepTheirNames) {
    const CompiledRegex regex = compile_regex(R"(^(?<doc>\w+) - (?<app>\w+)$)");
    ASSERT_TRUE(regex);
    const auto& names = regex->NamedCapturingGroups();
    EXPECT_EQ(names.count("doc"), 1u);
    EXPECT_EQ(names.count("app"), 1u);
    std::string doc, app;
    EXPECT_TRUE(RE2::FullMatch("文档 - 记事本", *regex, &doc, &app));
    EXPECT_EQ(doc, "文档");
    EXPECT_EQ(app, "记事本");
}

TEST(UnicodeRegexSyntax, PatternsWithoutShorthandsOrNamedGroupsAreUnchanged) {
    const std::string unchanged[] = {
        "",        "abc",        R"(\\w\\d\\s)", R"(\Q\w\s\d(?<x>)\E)", R"(\Q\w)",   "[[:word:]]", "[[:^space:]]",
        "(?<=a)b", "(?<!a)b",    R"(\pL\p{Han}\PN)", R"(\x{5c}w)", "[a-z]",  R"([\]w])",    R"(\)",
        "[\\",     "(?i)ärger", R"([\\]w)",
    };
    for (const std::string& pattern : unchanged) EXPECT_EQ(unicode_regex_syntax(pattern), pattern);
}

TEST(UnicodeRegexSyntax, MalformedPatternsStayRefused) {
    const std::string refused[] = {
        R"([\w)", R"(\)", "(?<=a)b", "(?<!a)b", "(?<name", R"([a-\w])", "[[:nosuchclass:]]",
    };
    for (const std::string& pattern : refused) EXPECT_FALSE(compile_regex(pattern)) << pattern;
}

}  // namespace
}  // namespace veilmark
