// Strict reading of the update service's reply records and the small writers
// of the records handed to the page. A record is read as a whole: unknown
// members are skipped, a member given twice or a missing required member
// fails, null is accepted only where a field is optional, and integers must
// be whole numbers within their range.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/common/json_decode.hpp"
#include "veilmark/update_client/client_options.hpp"

namespace veilmark::update_client::reply {

using Status = std::expected<void, json::Error>;

// Reads a record (object by key, or array by position) into `record`; the
// first required field not given is reported, in declaration order.
using json::read_fields;

// The bits of the required fields, by key index.
template <std::size_t N>
std::bitset<N> required_fields(std::initializer_list<std::size_t> indexes) {
    std::bitset<N> bits;
    for (std::size_t index : indexes) bits.set(index);
    return bits;
}

// A required field read with `read`.
template <typename T, typename Read>
Status required(T& field, const json::Value& value, Read&& read) {
    return json::read_into(field, value, std::forward<Read>(read));
}

// An optional field: null leaves it none, anything else goes through `read`.
template <typename T, typename Read>
Status optional(std::optional<T>& field, const json::Value& value, Read&& read) {
    if (value.is_null()) {
        field.reset();
        return {};
    }
    auto result = read(value);
    if (!result) return std::unexpected(std::move(result.error()));
    field = std::move(*result);
    return {};
}

// A list field whose absence reads as an empty list; null is rejected.
template <typename T, typename ReadElement>
Status list(std::vector<T>& field, const json::Value& value, ReadElement&& read_element) {
    return json::read_list_into(field, value, std::forward<ReadElement>(read_element));
}

// A list field that may also be null (none).
template <typename T, typename ReadElement>
Status optional_list(std::optional<std::vector<T>>& field, const json::Value& value, ReadElement&& read_element) {
    return optional(field, value, [&](const json::Value& v) { return json::read_list<T>(v, read_element); });
}

// A signed 32-bit integer ("expected i32").
std::expected<std::int32_t, json::Error> read_i32(const json::Value& value);

// One of the seven platform words, exactly as written.
std::expected<Platform, json::Error> read_platform(const json::Value& value);

// Any JSON value, kept as it is.
std::expected<json::Value, json::Error> read_any(const json::Value& value);

// A JSON object, kept as it is; another type is "expected a map".
std::expected<json::Value, json::Error> read_map(const json::Value& value);

// Writers of the page's records: an absent value is written as null.
json::Value text_or_null(const std::optional<std::string>& text);

}  // namespace veilmark::update_client::reply
