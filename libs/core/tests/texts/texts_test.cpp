/*
 * Tests the text layer. Locale tags are parsed into one of three UI languages, and each language
 * has a code. The per-language text table is checked: every id has a non-empty text in all three
 * languages, with the same set of placeholders, and a few texts are pinned exactly. Placeholder
 * filling and the choice of language from setting, then locale, then a default are also covered.
 * The local placeholders helper turns each text into a sorted list of its "{...}" spans, so texts
 * whose wording puts placeholders in a different order still compare equal.
 */
#include "veilmark/core/texts/texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace veilmark {
namespace {

// The languages the table tests loop over; each one, ZhCN included, is checked against the ZhCN
// reference.
constexpr UiLanguage kLanguages[] = {UiLanguage::ZhCN, UiLanguage::En, UiLanguage::ZhTW};

// The "{name}" placeholders of a text, sorted.
std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> names;
    // Each '{' opens a span that runs to the next '}', braces included. The scan resumes at open +
    // 1, not after the close, so "{{err}}" yields both "{{err}" and "{err}".
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        // With no '}' after this '{', no later '{' can close either, so stopping here drops
        // nothing that could have matched.
        if (close == std::string_view::npos) break;
        names.emplace_back(text.substr(open, close - open + 1));
    }
    // Sorting makes the comparison ignore order, but duplicates stay, so a placeholder used twice
    // in one language and once in another still fails the check.
    std::sort(names.begin(), names.end());
    return names;
}

// The cases show that only the first subtag picks the language, so "tw-zh" and "english" fail.
// Case, '_' versus '-', surrounding blanks and empty segments are ignored. A Hant script or a TW,
// HK or MO region gives ZhTW even after Hans, while "hantx" is not Hant.
TEST(LanguageTag, ParsesTagsAndLocaleNames) {
    const struct {
        std::string_view tag;
        std::optional<UiLanguage> language;
    } cases[] = {
        {"zh-Hans-CN", UiLanguage::ZhCN}, {"zh-SG", UiLanguage::ZhCN},     {"zh", UiLanguage::ZhCN},
        {"zh-Hant", UiLanguage::ZhTW},    {"zh_TW", UiLanguage::ZhTW},     {"zh-Hans-HK", UiLanguage::ZhTW},
        {"ZH-MO", UiLanguage::ZhTW},      {"zh--tw", UiLanguage::ZhTW},    {"-zh-hk-", UiLanguage::ZhTW},
        {"zh-hantx", UiLanguage::ZhCN},   {"en-GB", UiLanguage::En},       {"  EN_us \t", UiLanguage::En},
        {"en", UiLanguage::En},           {"fr-FR", std::nullopt},         {"", std::nullopt},
        {"  ", std::nullopt},             {"---", std::nullopt},           {"english", std::nullopt},
        {"tw-zh", std::nullopt},          {"auto", std::nullopt},
    };
    for (const auto& c : cases) {
        // The streamed tag names the failing case, since the loop alone would not.
        EXPECT_EQ(parse_language_tag(c.tag), c.language) << "tag \"" << c.tag << "\"";
    }
}

TEST(LanguageTag, CodesOfTheThreeLanguages) {
    EXPECT_EQ(language_code(UiLanguage::ZhCN), "zh-CN");
    EXPECT_EQ(language_code(UiLanguage::En), "en");
    EXPECT_EQ(language_code(UiLanguage::ZhTW), "zh-TW");
}

TEST(TextTable, EveryIdHasThreeTextsWithTheSamePlaceholders) {
    // Every id is fetched in all three languages. The ZhCN placeholders are computed once per id
    // and serve as the reference.
    for (std::size_t id = 0; id < kTextCount; ++id) {
        const auto reference = placeholders(text_in(UiLanguage::ZhCN, static_cast<std::uint8_t>(id)));
        for (UiLanguage language : kLanguages) {
            const std::string_view text = text_in(language, static_cast<std::uint8_t>(id));
            EXPECT_FALSE(text.empty()) << "id " << id << " in " << language_code(language);
            EXPECT_EQ(placeholders(text), reference) << "id " << id << " in " << language_code(language);
        }
    }
}

// Only the English texts are checked here, because the test above already ties the other two
// languages to the same placeholders. The settings case pins a text that takes no arguments.
TEST(TextTable, PlaceholdersOfTheTextsThatTakeArguments) {
    const struct {
        std::uint8_t id;
        std::vector<std::string> names;
    } cases[] = {
        {text_id::recovery_mismatch_body, {"{kept}", "{lost}"}},
        {text_id::hotkey_taken_body, {"{hotkey}", "{name}"}},
        {text_id::reload_failed, {"{err}"}},
        {text_id::core_program_missing, {"{exe}"}},
        {text_id::freeze_failed, {"{failed}", "{total}"}},
        {text_id::resume_failed, {"{failed}", "{total}"}},
        {text_id::settings, {}},
    };
    for (const auto& c : cases) {
        // int() makes the uint8_t id print as a number instead of a character.
        EXPECT_EQ(placeholders(text_in(UiLanguage::En, c.id)), c.names) << "id " << int(c.id);
    }
}

// Raw ids 0, 9, 33, 40 and 49 pin the table's order as well as its wording, so inserting or moving
// an entry breaks these checks.
TEST(TextTable, SampleTextsAreExact) {
    EXPECT_EQ(text_in(UiLanguage::ZhCN, 0), "设置");
    EXPECT_EQ(text_in(UiLanguage::En, 0), "Settings");
    EXPECT_EQ(text_in(UiLanguage::ZhTW, 0), "設定");
    EXPECT_EQ(text_in(UiLanguage::ZhCN, 9), "按隐藏 / 显示热键即可恢复");
    EXPECT_EQ(text_in(UiLanguage::ZhTW, 9), "按隱藏／顯示快速鍵即可復原");
    EXPECT_EQ(text_in(UiLanguage::En, 33),
              "{hotkey} for \"{name}\" is already registered by another program and will not work. Quit that "
              "program or pick another combination, or turn on \"Low-level keyboard hook\" for it in the settings "
              "to bypass the clash.");
    EXPECT_EQ(text_in(UiLanguage::ZhTW, 40), "核心已結束");
    EXPECT_EQ(text_in(UiLanguage::En, 49),
              "Cannot capture the keyboard exclusively; keys pressed while recording may trigger other programs");
    EXPECT_EQ(text_in(UiLanguage::ZhCN, 49), "无法独占键盘，录制期间的按键可能触发其他程序");
}

// Ids past the table, up to the uint8_t maximum, give an empty text rather than an error.
TEST(TextTable, IdOutsideTheTableIsEmpty) {
    EXPECT_EQ(text_in(UiLanguage::En, 50), "");
    EXPECT_EQ(text_in(UiLanguage::ZhCN, 255), "");
}

// The cases show that the pairs are applied one after another over the whole text. Each pair
// replaces every exact "{key}", and text produced by an earlier pair is open to later pairs only.
// Trace: "{kept} and {lost}" with kept="{lost}" becomes "{lost} and {lost}", and then lost="1"
// turns it into "1 and 1". Spaced variants stay, and an empty key matches "{}".
TEST(FillPlaceholders, ReplacesInListOrderAndKeepsUnfilledPlaceholders) {
    const struct {
        std::string_view text;
        std::vector<TextArg> args;
        std::string_view filled;
    } cases[] = {
        {"{kept} and {lost}", {{"kept", "2"}, {"lost", "1"}}, "2 and 1"},
        // A value holding a later placeholder is replaced again by the later pair.
        {"{kept} and {lost}", {{"kept", "{lost}"}, {"lost", "1"}}, "1 and 1"},
        // ...but not by an earlier one.
        {"{kept} and {lost}", {{"lost", "{kept}"}, {"kept", "2"}}, "2 and 2"},
        {"{kept} and {lost}", {{"lost", "{kept}"}}, "{kept} and {kept}"},
        // Every occurrence; a value holding its own placeholder does not loop.
        {"{n}+{n}={n}{n}", {{"n", "{n}{n}"}}, "{n}{n}+{n}{n}={n}{n}{n}{n}"},
        {"{err}", {{"name", "x"}}, "{err}"},
        {"{ err} {err }", {{"err", "x"}}, "{ err} {err }"},
        {"{{err}}", {{"err", "x"}}, "{x}"},
        {"no placeholders", {}, "no placeholders"},
        {"{}", {{"", "empty"}}, "empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_placeholders(c.text, c.args), c.filled) << "text \"" << c.text << "\"";
    }
}

TEST(FillTextArgs, FillsTheRecoveryMismatchBodyInTheCurrentLanguage) {
    // The expected strings below are simplified Chinese, so the test stops here instead of
    // reporting misleading mismatches when another language is current.
    ASSERT_EQ(current_language(), UiLanguage::ZhCN);
    // fill_text_args looks the id up in the current language and then fills it, as
    // fill_placeholders does.
    EXPECT_EQ(fill_text_args(text_id::recovery_mismatch_body, {{"kept", "2"}, {"lost", "1"}}),
              "核心上次异常退出；2 个窗口仍藏着并继续保持，另有 1 条记录与当初对不上，已丢弃");
    EXPECT_EQ(fill_text_args(text_id::reload_failed, {{"err", "磁盘已满"}}), "重载配置失败：磁盘已满");
}

// The cases show that a trimmed, case-insensitive "auto" defers to the locale, and a parseable
// setting wins over any locale. An unparseable setting such as "fr", "" or "auto-zh" also falls
// back to the locale. A missing, empty or unparseable locale ends in ZhCN.
TEST(ChooseLanguage, SettingFirstThenLocaleThenSimplifiedChinese) {
    const struct {
        std::string_view setting;
        std::optional<std::string_view> locale;
        UiLanguage language;
    } cases[] = {
        {"auto", "zh-HK", UiLanguage::ZhTW},
        {"auto", "de-DE", UiLanguage::ZhCN},
        {"auto", "en-US", UiLanguage::En},
        {"auto", std::nullopt, UiLanguage::ZhCN},
        {"auto", "", UiLanguage::ZhCN},
        {"  AUTO ", "en-US", UiLanguage::En},
        {"Auto", "zh-TW", UiLanguage::ZhTW},
        {"en_US", "zh-TW", UiLanguage::En},
        {"en_US", std::nullopt, UiLanguage::En},
        {"fr", "en-US", UiLanguage::En},
        {"fr", "de-DE", UiLanguage::ZhCN},
        {"", "zh-Hant-TW", UiLanguage::ZhTW},
        {"zh-Hant", "en-US", UiLanguage::ZhTW},
        {"zh", "en-US", UiLanguage::ZhCN},
        {"auto-zh", "en-US", UiLanguage::En},
    };
    for (const auto& c : cases) {
        // value_or keeps a missing locale distinguishable from an empty one in the failure
        // message.
        EXPECT_EQ(choose_language(c.setting, c.locale), c.language)
            << "setting \"" << c.setting << "\", locale \"" << c.locale.value_or("(none)") << "\"";
    }
}

}  // namespace
}  // namespace veilmark
