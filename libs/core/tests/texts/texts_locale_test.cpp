// Runs with LC_ALL=zh_TW.UTF-8: the user's locale is Traditional Chinese,
// under Wine (which derives the Windows locale from it) as on the host.
#include "veilmark/core/texts/texts.hpp"

#include <gtest/gtest.h>

namespace veilmark {
namespace {

TEST(ResolveLanguage, FollowsTheSettingAndElseTheUsersLocale) {
    // Nothing resolved yet: Simplified Chinese.
    EXPECT_EQ(current_language(), UiLanguage::ZhCN);
    EXPECT_EQ(i18n_text(text_id::settings), "设置");

    const auto locale = user_default_locale_name();
    ASSERT_TRUE(locale.has_value());
    EXPECT_EQ(parse_language_tag(*locale), UiLanguage::ZhTW) << "locale " << *locale;

    EXPECT_EQ(resolve_language("auto"), UiLanguage::ZhTW);
    EXPECT_EQ(current_language(), UiLanguage::ZhTW);
    EXPECT_EQ(i18n_text(text_id::settings), "設定");

    EXPECT_EQ(resolve_language("en_US"), UiLanguage::En);
    EXPECT_EQ(i18n_text(text_id::settings), "Settings");
    EXPECT_EQ(fill_text_args(text_id::reload_failed, {{"err", "disk full"}}),
              "Failed to reload configuration: disk full");

    // A setting that is no language, and the empty setting of the start-up
    // check, follow the locale.
    EXPECT_EQ(resolve_language("fr"), UiLanguage::ZhTW);
    EXPECT_EQ(resolve_language("zh"), UiLanguage::ZhCN);
    EXPECT_EQ(i18n_text(text_id::exit), "退出");
    EXPECT_EQ(resolve_language(""), UiLanguage::ZhTW);
    EXPECT_EQ(i18n_text(text_id::exit), "結束");
}

}  // namespace
}  // namespace veilmark
