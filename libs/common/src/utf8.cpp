/*
 * Validates, repairs and converts text between UTF-8 and UTF-16. The private sequence_length
 * checks one UTF-8 sequence at a time against the well-formed byte ranges. Both is_valid_utf8 and
 * utf8_lossy walk their input with it, and utf8_lossy puts U+FFFD in place of each ill-formed
 * prefix. append_utf8 encodes one code point and writes all the encoded output of utf8_lossy's
 * replacements and of utf16_to_utf8. utf8_to_utf16 first runs invalid input through utf8_lossy, so
 * its own decoding loop can take the bytes as well-formed and skip all checks.
 */
#include "veilmark/common/utf8.hpp"

namespace veilmark {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// bytes there are not a valid sequence. `subpart` receives the length of the
// longest prefix that could still have started a valid sequence (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t& subpart) {
    // Callers only pass a view starting at an index below the size, so s[0] always exists.
    const auto b0 = static_cast<unsigned char>(s[0]);
    subpart = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // These bounds apply to the second byte only. The narrower limits set for E0, ED, F0 and F4
    // reject overlong forms, surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong two-byte forms, so they are excluded. Lone continuation
    // bytes 80..BF and leads F5..FF fall through to the else branch and give 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of input is invalid. Example: a final E2 82 needs 2 more
        // bytes and gets subpart 2 before the check fails, so utf8_lossy emits one U+FFFD for both
        // bytes.
        if (k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // subpart counts every byte accepted so far. A sequence that breaks part way is therefore
        // skipped as one unit rather than byte by byte.
        subpart = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart = 0;
        // substr gives a view, so each step copies no bytes.
        const std::size_t n = sequence_length(bytes.substr(i), subpart);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The length is chosen by thresholds. Example: U+00E9 is below 0x800, so it becomes
// C0|(0xE9>>6)=C3 and 80|(0xE9&3F)=A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // The reserve is only an estimate: each replacement writes three bytes for as few as one input
    // byte.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t n = sequence_length(bytes.substr(i), subpart);
        if (n == 0) {
            append_utf8(out, U'\uFFFD');
            // subpart is at least 1, so the loop always advances and each ill-formed prefix yields
            // exactly one U+FFFD.
            i += subpart;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // A high surrogate pairs only with an immediately following low surrogate. Example: D83D
        // DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, U'\uFFFD');
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) {
    // This loop uses the same pairing rule as utf16_to_utf8 and returns none at the first unpaired
    // surrogate. The lenient conversion therefore only runs on input where it never substitutes.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return utf16_to_utf8(units);
}

std::u16string utf8_to_utf16(std::string_view text) {
    // Invalid input is first repaired by utf8_lossy, so the decoder below may read valid[i + k]
    // without bounds or range checks.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    std::u16string out;
    out.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        char32_t cp = 0;
        std::size_t n = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 < 0xE0) {
            cp = b0 & 0x1F;
            n = 2;
        } else if (b0 < 0xF0) {
            cp = b0 & 0x0F;
            n = 3;
        } else {
            cp = b0 & 0x07;
            n = 4;
        }
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += n;
        // Code points above U+FFFF become a surrogate pair. Example: 0x1F600 − 0x10000 = 0xF600,
        // which splits into D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace veilmark
