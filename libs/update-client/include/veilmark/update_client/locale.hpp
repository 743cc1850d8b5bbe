// The locale text every service request carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/language.hpp"

namespace veilmark::update_client {

// "zh-CN", "en" or "zh-TW": the page's locale when it names one of the three
// languages (as a language tag: blanks around it ignored, "_" as "-", any
// letter case), else the settings program's current interface language.
std::string pick_locale(std::optional<std::string_view> locale, UiLanguage current);

}  // namespace veilmark::update_client
