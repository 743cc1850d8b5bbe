/*
 * Finds trailing Unicode white space in valid UTF-8 by decoding code points one at a time from the
 * start.
 */
#include "unicode_space.hpp"

#include <cstddef>

namespace veilmark::ipc_detail {
namespace {

// Decodes the code point at `i` of valid UTF-8 and moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // The lead byte gives the count of continuation bytes and the payload bits; bytes below 0xC0
    // are taken whole. For E3 80 80 it keeps 0x3 and appends 0x00 twice, giving 0x3000. The loop
    // stops at the end of text, so a cut-off sequence returns a partial value.
    const auto lead = static_cast<unsigned char>(text[i++]);
    int extra = 0;
    char32_t c = lead;
    if (lead >= 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else if (lead >= 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if (lead >= 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    }
    for (; extra > 0 && i < text.size(); --extra) c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return c;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end_unicode_space(std::string_view text) {
    std::size_t keep = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // keep is the byte offset just past the last non-space code point. "ab" followed by U+3000
        // keeps 2 bytes, and text made only of spaces keeps 0.
        if (!is_unicode_space(next_code_point(text, i))) keep = i;
    }
    return text.substr(0, keep);
}

bool is_blank(std::string_view text) { return trim_end_unicode_space(text).empty(); }

}  // namespace veilmark::ipc_detail
