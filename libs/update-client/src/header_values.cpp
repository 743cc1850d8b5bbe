/*
 * Prepares text for HTTP headers and query keys. sanitize_header_value folds any text into a short
 * run of visible ASCII words, is_valid_header_value checks whether text may stand in a header
 * unchanged, and percent_encode_key escapes every byte except ASCII letters and digits. The
 * functions share no state.
 */
#include <cstddef>
#include <string>
#include <string_view>

#include "veilmark/update_client/relvio_client.hpp"

namespace veilmark::update_client {

namespace {

// Maximum length of a sanitized value in bytes; the cut may land in the middle of a word.
constexpr std::size_t kHeaderValueLimit = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Example: "\t ab\ncd  é" gives "ab cd", since the tab, newline, spaces and both bytes of é all
// act as separators.
std::string sanitize_header_value(std::string_view text) {
    // Everything but visible ASCII becomes a separator; the pieces are
    // joined by single spaces.
    std::string joined;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !(text[i] >= 33 && text[i] <= 126)) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= 33 && text[i] <= 126) ++i;
        if (i > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(text.substr(start, i - start));
        }
    }
    // Cutting at the limit can leave a joining space as the last byte, which the loop below
    // removes.
    if (joined.size() > kHeaderValueLimit) joined.resize(kHeaderValueLimit);
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    return joined;
}

bool is_valid_header_value(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Accepts tab, printable ASCII and any byte from 0x80 up; CR, LF, DEL and the other
        // control bytes make the value invalid.
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80)) return false;
    }
    return true;
}

std::string percent_encode_key(std::string_view key) {
    std::string out;
    out.reserve(key.size() * 3);
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else {
            out += '%';
            // High nibble first, then low: a space (0x20) becomes %20 and the byte 0xE9 becomes
            // %E9.
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
    }
    return out;
}

std::string package_user_agent() { return "relvio-sdk-vantor/" + std::string(kPackageVersion); }

}  // namespace veilmark::update_client
