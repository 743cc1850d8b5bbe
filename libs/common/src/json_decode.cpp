/*
 * Builds the error messages used when typed fields are read from parsed JSON values, and reads
 * strings, booleans, bounded unsigned integers, i64 values and records. Each reader checks the
 * value's kind before converting. On failure it returns an Error with a message but no position,
 * and the message quotes the offending value by kind and content. read_record accepts a record
 * either as an object keyed by field name or as an array in field order, and passes each matched
 * value to the caller's reader by field index.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "veilmark/common/json_decode.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark::json {
namespace {

// A float as error texts quote it: plain decimal notation with the shortest
// digits, and always a decimal point ("5.0", "0.00000015", "-0.0").
std::string float_for_message(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    char buf[400];
    // Fixed notation prints the shortest round-trip digits without an exponent. The longest such
    // rendering, that of the smallest subnormal, stays under 330 characters, which fits the
    // buffer.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::string("0");
    // An integral value gains ".0", so 5 prints as "5.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// A text in double quotes with the escapes of a debug rendering.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    const std::u16string units = utf8_to_utf16(text);
    const std::string valid = utf16_to_utf8(units);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        switch (c) {
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u{";
            if (c >= 0x10) out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            out += "}";
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += "\"";
    return out;
}

Error plain(std::string message) { return Error{std::move(message), std::nullopt}; }

}  // namespace

std::string describe_unexpected(const Value& value) {
    switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: {
        const Number& n = value.as_number();
        switch (n.kind) {
        // Each description names the JSON kind and quotes the value in backticks, for example
        // integer `42`, integer `-3` or floating point `5.0`.
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: return "floating point `" + float_for_message(n.f) + "`";
        }
        return {};
    }
    case Kind::String: return "string " + debug_quoted(value.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return {};
}

Error invalid_type(const Value& found, std::string_view expected) {
    return plain("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
    return plain("invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return plain("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return plain("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return plain("duplicate field `" + std::string(key) + "`"); }

// The expected list reads naturally for its count: "no variants", a single name, two names joined
// by "or", or "one of" followed by comma-separated names, such as "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string text = "unknown variant `" + std::string(name) + "`, expected ";
    if (variants.empty()) {
        text += "no variants";
    } else if (variants.size() == 1) {
        text += "`" + std::string(variants[0]) + "`";
    } else if (variants.size() == 2) {
        text += "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    } else {
        text += "one of ";
        for (std::size_t k = 0; k < variants.size(); ++k) {
            if (k) text += ", ";
            text += "`" + std::string(variants[k]) + "`";
        }
    }
    return plain(std::move(text));
}

std::expected<std::string, Error> read_string(const Value& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, kExpectString));
    return value.as_string();
}

std::expected<bool, Error> read_bool(const Value& value) {
    if (!value.is_bool()) return std::unexpected(invalid_type(value, kExpectBool));
    return value.as_bool();
}

namespace {

template <typename T>
std::expected<T, Error> read_unsigned(const Value& value, std::string_view expected) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, expected));
    const Number& n = value.as_number();
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // A number above T's maximum is an invalid value, for example 256 for u8, and so is any
        // negative number. A float is an invalid type even when it is integral, such as 3.0.
        if (n.u > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(value, expected));
        return static_cast<T>(n.u);
    case Number::Kind::Negative: return std::unexpected(invalid_value(value, expected));
    case Number::Kind::Float: break;
    }
    return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::expected<std::uint8_t, Error> read_u8(const Value& value) { return read_unsigned<std::uint8_t>(value, "u8"); }
std::expected<std::uint32_t, Error> read_u32(const Value& value) { return read_unsigned<std::uint32_t>(value, "u32"); }

std::expected<std::int64_t, Error> read_i64(const Value& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "i64"));
    const Number& n = value.as_number();
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // Unsigned values above INT64_MAX, such as 9223372036854775808, are rejected as invalid
        // values rather than wrapped.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(invalid_value(value, "i64"));
        }
        return static_cast<std::int64_t>(n.u);
    case Number::Kind::Negative: return n.i;
    case Number::Kind::Float: break;
    }
    return std::unexpected(invalid_type(value, "i64"));
}

// For an object, members whose key is not listed are ignored, and listed fields absent from the
// object are simply never passed to read_field. This function reports no missing field.
std::expected<void, Error> read_record(const Value& value, std::string_view record_name,
                                       std::span<const std::string_view> keys, const FieldReader& read_field) {
    if (value.is_object()) {
        std::vector<bool> seen(keys.size(), false);
        for (const Member& m : value.as_object()) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (keys[k] != m.key) continue;
                // A key that appears twice fails on its second occurrence, after its first value
                // has already been passed to read_field.
                if (seen[k]) return std::unexpected(duplicate_field(keys[k]));
                seen[k] = true;
                if (auto ok = read_field(k, m.value); !ok) return ok;
                break;
            }
        }
        return {};
    }
    if (value.is_array()) {
        const Array& elements = value.as_array();
        // Array elements map to fields by position, so a shorter array reads only its first
        // fields. In a longer array every field is read before the length error is returned.
        for (std::size_t k = 0; k < elements.size() && k < keys.size(); ++k) {
            if (auto ok = read_field(k, elements[k]); !ok) return ok;
        }
        if (elements.size() > keys.size()) {
            return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
        }
        return {};
    }
    // When the value is neither an object nor an array, the type error names record_name as the
    // expected kind.
    return std::unexpected(invalid_type(value, record_name));
}

}  // namespace veilmark::json
