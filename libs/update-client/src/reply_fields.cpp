/*
 * Reads single field values of the service's replies, each checking one JSON value against the
 * type a record field needs and returning either the value or a json::Error naming the expected
 * type.
 */
#include "reply_fields.hpp"

#include <limits>

namespace veilmark::update_client::reply {

// Whole numbers outside the 32-bit range are invalid values: 4000000000 fails, and so does
// -3000000000. A float is refused as an invalid type even when whole, such as 3.0.
std::expected<std::int32_t, json::Error> read_i32(const json::Value& value) {
    constexpr std::string_view kExpected = "i32";
    if (!value.is_number()) return std::unexpected(json::invalid_type(value, kExpected));
    const json::Number& n = value.as_number();
    switch (n.kind) {
        case json::Number::Kind::Unsigned:
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return std::unexpected(json::invalid_value(value, kExpected));
            }
            return static_cast<std::int32_t>(n.u);
        case json::Number::Kind::Negative:
            if (n.i < std::numeric_limits<std::int32_t>::min()) {
                return std::unexpected(json::invalid_value(value, kExpected));
            }
            return static_cast<std::int32_t>(n.i);
        case json::Number::Kind::Float: break;
    }
    return std::unexpected(json::invalid_type(value, kExpected));
}

// The match is exact and case-sensitive. The words array is filled as the loop goes and is
// complete only when nothing matched, so the unknown-variant error lists all seven words.
std::expected<Platform, json::Error> read_platform(const json::Value& value) {
    static constexpr std::array kPlatforms = {Platform::Windows, Platform::Linux, Platform::Macos, Platform::Ios,
                                              Platform::Android, Platform::Web,     Platform::Others};
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum Platform"));
    const std::string& word = value.as_string();
    std::array<std::string_view, kPlatforms.size()> words{};
    for (std::size_t k = 0; k < kPlatforms.size(); ++k) {
        words[k] = platform_word(kPlatforms[k]);
        if (words[k] == word) return kPlatforms[k];
    }
    return std::unexpected(json::unknown_variant(word, words));
}

std::expected<json::Value, json::Error> read_any(const json::Value& value) { return value; }

// Only an object passes; its members are kept unchecked.
std::expected<json::Value, json::Error> read_map(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
    return value;
}

// An absent text is written as JSON null rather than left out, so the page always sees the key.
json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace veilmark::update_client::reply
