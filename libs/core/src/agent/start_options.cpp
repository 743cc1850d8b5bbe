/*
 * Reads the start arguments: the word elevated anywhere sets the flag, and the word smoke takes
 * the argument right after it as a millisecond count.
 */
#include "veilmark/core/agent/start_options.hpp"

#include <algorithm>
#include <charconv>

namespace veilmark {

// A malformed value such as "12ms", "-5", or a number beyond uint32 falls back to the default
// instead of failing; one leading plus is allowed, so "+250" gives 250.
std::uint32_t parse_smoke_ms(std::optional<std::string_view> argument) {
    if (!argument) return kDefaultSmokeMs;
    std::string_view digits = *argument;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultSmokeMs;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultSmokeMs;
    return value;
}

StartOptions parse_start_arguments(std::span<const std::string> arguments) {
    StartOptions options;
    options.elevated = std::ranges::find(arguments, "elevated") != arguments.end();
    const auto smoke = std::ranges::find(arguments, "smoke");
    if (smoke != arguments.end()) {
        const auto next = std::next(smoke);
        options.smoke_ms = parse_smoke_ms(next == arguments.end() ? std::nullopt
                                                                  : std::optional<std::string_view>(*next));
    }
    return options;
}

}  // namespace veilmark
