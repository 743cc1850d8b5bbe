// Filling "{}" placeholders of a log or message text in order: texts as they
// are, integers in decimal, booleans as "true" or "false".
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace veilmark::agent_text {

inline std::string piece(std::string_view text) { return std::string(text); }
inline std::string piece(const std::string& text) { return text; }
inline std::string piece(const char* text) { return text; }
inline std::string piece(bool value) { return value ? "true" : "false"; }
// bool and char are kept out of this overload; bool has its own, printing true or false.
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string piece(T value) {
    return std::to_string(value);
}

// All arguments are used: the rest of the pattern, including any further {}, is copied as it
// stands.
inline void fill(std::string& out, std::string_view& rest) { out += rest; }

template <typename First, typename... Rest>
void fill(std::string& out, std::string_view& pattern, First&& first, Rest&&... rest) {
    // Once no {} remains, the remaining arguments are dropped: "a{}b" with 1 and 2 gives "a1b".
    const auto at = pattern.find("{}");
    if (at == std::string_view::npos) {
        out += pattern;
        pattern = {};
        return;
    }
    out += pattern.substr(0, at);
    out += piece(std::forward<First>(first));
    pattern.remove_prefix(at + 2);
    fill(out, pattern, std::forward<Rest>(rest)...);
}

}  // namespace veilmark::agent_text

namespace veilmark {

template <typename... Args>
std::string format_text(std::string_view pattern, Args&&... args) {
    std::string out;
    agent_text::fill(out, pattern, std::forward<Args>(args)...);
    return out;
}

}  // namespace veilmark
