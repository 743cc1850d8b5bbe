/*
 * Provides text helpers for configuration words: Unicode-aware trimming of UTF-8 text, ASCII
 * lower-casing, and mapping of scope and log-level words onto fixed sets with defaults. Trimming
 * decodes code points forwards from the start and backwards from the end. It stops at the first
 * code point that is malformed or is not white space.
 */
#include "veilmark/common/config_words.hpp"

#include <array>
#include <cstddef>

namespace veilmark {
namespace {

bool is_white_space(char32_t c) {
    switch (c) {
        // These cases together with the 0x2000..0x200A range form the Unicode White_Space
        // property: ASCII tab through carriage return, space, NEL, no-break space, and the Unicode
        // space, line and paragraph separators.
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the code point that starts at `i`; returns its length in bytes, or
// 0 for a byte that does not start a well-formed sequence (such a byte is
// never white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (b0 < 0x80) { out = b0; return 1; }
    // The lead byte fixes the length and supplies its payload bits. For example, 0xC2 0xA0 gives
    // (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    if ((b0 & 0xE0) == 0xC0) { len = 2; out = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; out = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; out = b0 & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text counts as malformed.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        out = (out << 6) | (b & 0x3F);
    }
    return len;
}

// Length of the white-space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Steps back over up to three continuation bytes to find a lead byte. The code point counts
    // only if decoding from there ends exactly at `end`; for example, a text ending in 0xE3 0x80
    // 0x80 finds the lead at len 3 and yields U+3000.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        const auto b = static_cast<unsigned char>(s[end - len]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        char32_t c = 0;
        return decode_at(s, end - len, c) == len && is_white_space(c) ? len : 0;
    }
    return 0;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (w == word) return true;
    return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t len = decode_at(text, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    // end never passes begin, so text made only of white space trims to an empty view.
    while (end > begin) {
        const std::size_t len = white_space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string normalize_scope(std::string_view scope) {
    static constexpr std::array<std::string_view, 3> kScopes{"self", "tree", "image"};
    std::string word = ascii_lower(trim_white_space(scope));
    return one_of(word, kScopes) ? word : std::string("self");
}

std::string normalize_log_level(std::string_view level) {
    static constexpr std::array<std::string_view, 4> kLevels{"debug", "info", "warn", "error"};
    std::string word = ascii_lower(trim_white_space(level));
    // "warning" is accepted as a spelling of "warn". Any other unknown word gives the default
    // level.
    if (word == "warning") word = "warn";
    return one_of(word, kLevels) ? word : std::string(kDefaultLogLevel);
}

bool any_mouse_button_enabled(const MouseSetting& mouse) {
    return mouse.left.enabled || mouse.middle.enabled || mouse.right.enabled ||
           mouse.side1.enabled || mouse.side2.enabled;
}

}  // namespace veilmark
