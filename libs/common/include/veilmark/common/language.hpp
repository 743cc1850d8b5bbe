// The three interface languages and their tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veilmark {

enum class UiLanguage : std::uint8_t { ZhCN = 0, En = 1, ZhTW = 2 };

// Reads a language tag or locale name such as "zh-Hant", "zh_TW", "en-GB".
// White space around the text is ignored, "_" counts as "-", letters are compared
// ignoring ASCII case and empty parts are skipped. "en" gives English; "zh"
// gives Traditional Chinese when any later part is "hant", "tw", "hk" or "mo",
// Simplified Chinese otherwise. Anything else (and the empty text) gives none.
std::optional<UiLanguage> parse_language_tag(std::string_view tag);

// "zh-CN", "en" or "zh-TW".
std::string_view language_code(UiLanguage language);

}  // namespace veilmark
