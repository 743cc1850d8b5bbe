// UTF-8 and UTF-16 conversions shared by both programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veilmark {

bool is_valid_utf8(std::string_view bytes);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD
// (one replacement per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD. Never fails.
std::string utf16_to_utf8(std::u16string_view units);
// The same, but none when the units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);

// UTF-8 to UTF-16; invalid input is read lossily first.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace veilmark
