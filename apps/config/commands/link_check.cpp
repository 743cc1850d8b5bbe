/*
 * Decides whether a link may be opened, by a prefix match and then a byte scan for control
 * characters and double quotes.
 */
#include "commands/link_check.hpp"

#include <algorithm>

namespace veilmark::config {

namespace {

bool has_unsafe_character(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        // Bytes 0x00 to 0x1F, 0x7F and the double quote refuse the link at once.
        if (byte < 0x20 || byte == 0x7F || byte == '"') return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < url.size()) {
            const auto next = static_cast<unsigned char>(url[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

bool external_link_allowed(std::string_view url) {
    const bool allowed_scheme =
        std::ranges::any_of(kAllowedLinkPrefixes, [url](std::string_view prefix) { return url.starts_with(prefix); });
    return allowed_scheme && !has_unsafe_character(url);
}

}  // namespace veilmark::config
