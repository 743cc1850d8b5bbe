// How names and paths of programs are compared: ASCII letters A-Z fold to
// a-z, every other byte must match exactly. Window titles are compared
// byte for byte instead.
#pragma once

#include <string_view>

namespace veilmark {

inline constexpr char fold_ascii_letter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal length and equal bytes after folding ASCII letters.
constexpr bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii_letter(a[i]) != fold_ascii_letter(b[i])) return false;
    return true;
}

}  // namespace veilmark
