/*
 * Looks up interface texts by id in one of three compiled-in language tables, fills {name}
 * placeholders, and picks the language from a setting or the user's locale. resolve_language
 * stores its choice in an atomic that i18n_text reads, so lookups made before the first call come
 * out in Simplified Chinese.
 */
#include "veilmark/core/texts/texts.hpp"

#include <atomic>

#include "texts_table.hpp"
#include "veilmark/common/config_words.hpp"

namespace veilmark {
namespace {

std::atomic<std::uint8_t> g_language{static_cast<std::uint8_t>(UiLanguage::ZhCN)};

}  // namespace

std::string_view text_in(UiLanguage language, std::uint8_t id) {
    // An id past the end of the table gives an empty view instead of reading out of bounds.
    if (id >= kTextCount) return {};
    switch (language) {
        case UiLanguage::En: return texts_table::kEn[id];
        case UiLanguage::ZhTW: return texts_table::kZhTW[id];
        case UiLanguage::ZhCN: break;
    }
    // ZhCN, and any value outside the enum, falls through to the Simplified Chinese table.
    return texts_table::kZhCN[id];
}

std::string_view i18n_text(std::uint8_t id) { return text_in(current_language(), id); }

std::string fill_placeholders(std::string_view text, std::span<const TextArg> args) {
    std::string result(text);
    for (const auto& [name, value] : args) {
        std::string placeholder;
        placeholder.reserve(name.size() + 2);
        placeholder.append("{").append(name).append("}");
        std::string next;
        std::size_t from = 0;
        // Each name is replaced in a single pass, copying the text between matches, so a value
        // that contains its own placeholder is not expanded again. Later args do see earlier
        // values: with a="{b}" and b="x", "{a}" becomes "x".
        for (std::size_t at = result.find(placeholder); at != std::string::npos; at = result.find(placeholder, from)) {
            next.append(result, from, at - from).append(value);
            from = at + placeholder.size();
        }
        next.append(result, from, std::string::npos);
        result = std::move(next);
    }
    return result;
}

std::string fill_text_args(std::uint8_t id, std::span<const TextArg> args) {
    return fill_placeholders(i18n_text(id), args);
}

std::string fill_text_args(std::uint8_t id, std::initializer_list<TextArg> args) {
    return fill_text_args(id, std::span<const TextArg>(args.begin(), args.size()));
}

UiLanguage choose_language(std::string_view setting, std::optional<std::string_view> locale_name) {
    const std::optional<UiLanguage> asked = parse_language_tag(setting);
    // A recognised tag wins unless the setting is "auto"; otherwise the locale decides, and an
    // empty or unknown locale gives Simplified Chinese.
    if (asked && ascii_lower(trim_white_space(setting)) != "auto") return *asked;
    if (!locale_name || locale_name->empty()) return UiLanguage::ZhCN;
    return parse_language_tag(*locale_name).value_or(UiLanguage::ZhCN);
}

UiLanguage resolve_language(std::string_view setting) {
    const std::optional<std::string> locale = user_default_locale_name();
    const UiLanguage language =
        choose_language(setting, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    g_language.store(static_cast<std::uint8_t>(language), std::memory_order_release);
    return language;
}

UiLanguage current_language() { return static_cast<UiLanguage>(g_language.load(std::memory_order_acquire)); }

}  // namespace veilmark
