/*
 * Maps locale-style tags onto the three UI languages and maps each language back to its code.
 */
#include "veilmark/common/language.hpp"

#include "veilmark/common/config_words.hpp"

#include <string>
#include <vector>

namespace veilmark {
namespace {

// Lower-cased, "_" turned into "-", split at "-", empty parts dropped.
std::vector<std::string> tag_parts(std::string_view tag) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : trim_white_space(tag)) {
        if (c == '-' || c == '_') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        // Only ASCII letters are lower-cased, and other bytes pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        current.push_back(c);
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

}  // namespace

// Only the first part decides between English and Chinese. Any later hant, tw, hk or mo part
// selects traditional, so zh_Hant_CN gives ZhTW while zh-SG or plain zh gives ZhCN.
std::optional<UiLanguage> parse_language_tag(std::string_view tag) {
    const std::vector<std::string> parts = tag_parts(tag);
    if (parts.empty()) return std::nullopt;
    if (parts.front() == "en") return UiLanguage::En;
    if (parts.front() != "zh") return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return UiLanguage::ZhTW;
    }
    return UiLanguage::ZhCN;
}

std::string_view language_code(UiLanguage language) {
    switch (language) {
        case UiLanguage::En: return "en";
        case UiLanguage::ZhTW: return "zh-TW";
        case UiLanguage::ZhCN: break;
    }
    // ZhCN and any value outside the listed enumerators both reach this return.
    return "zh-CN";
}

}  // namespace veilmark
