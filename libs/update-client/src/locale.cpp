/*
 * Chooses the request language code: a locale tag that parses wins, otherwise the current UI
 * language is used.
 */
#include "veilmark/update_client/locale.hpp"

namespace veilmark::update_client {

std::string pick_locale(std::optional<std::string_view> locale, UiLanguage current) {
    UiLanguage chosen = current;
    if (locale) {
        if (auto parsed = parse_language_tag(*locale)) chosen = *parsed;
    }
    return std::string(language_code(chosen));
}

}  // namespace veilmark::update_client
