// Typed reading of parsed JSON values, with the error texts every file and
// message reader of the program reports ("invalid type: string \"x\",
// expected a boolean" and the like). These errors carry no position.
#pragma once

#include <cstdint>
#include <array>
#include <bitset>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "veilmark/common/json.hpp"

namespace veilmark::json {

// How a value is named in an error: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", "string \"x\"", "sequence" or "map".
std::string describe_unexpected(const Value& value);

Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`"
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// Expected texts used by the typed readers.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";

std::expected<std::string, Error> read_string(const Value& value);
std::expected<bool, Error> read_bool(const Value& value);
std::expected<std::uint8_t, Error> read_u8(const Value& value);
std::expected<std::uint32_t, Error> read_u32(const Value& value);
std::expected<std::int64_t, Error> read_i64(const Value& value);

// Reads an array with the given element reader.
template <typename T, typename ReadElement>
std::expected<std::vector<T>, Error> read_list(const Value& value, ReadElement&& read_element) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, kExpectSequence));
    std::vector<T> out;
    out.reserve(value.as_array().size());
    for (const Value& element : value.as_array()) {
        auto item = read_element(element);
        if (!item) return std::unexpected(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    return out;
}

// Reads `value` with `read` into `field`; on error the field is unchanged.
template <typename T, typename Read>
std::expected<void, Error> read_into(T& field, const Value& value, Read&& read) {
    auto result = read(value);
    if (!result) return std::unexpected(std::move(result.error()));
    field = std::move(*result);
    return {};
}

// Reads an array with the given element reader into `field`.
template <typename T, typename ReadElement>
std::expected<void, Error> read_list_into(std::vector<T>& field, const Value& value, ReadElement&& read_element) {
    return read_into(field, value, [&](const Value& v) { return read_list<T>(v, read_element); });
}

// Reads a record given as an object (by key) or as an array (by position).
// `keys` lists the record's fields in declaration order; `read_field` is
// called with the field's index and its value. In the object form unknown
// keys are skipped and a key met twice is a duplicate-field error; in the
// array form more elements than fields is "invalid length N, expected fewer
// elements in array". Fields not given are left to the caller's defaults.
// Any other kind of value is a type error naming `record_name`
// (for example "struct Setting").
using FieldReader = std::function<std::expected<void, Error>(std::size_t index, const Value& value)>;
std::expected<void, Error> read_record(const Value& value, std::string_view record_name,
                                       std::span<const std::string_view> keys,
                                       const FieldReader& read_field);

// Reads a record through read_record into `record` and then checks that every
// required field was given; `required` holds one bit per key index. The first
// missing required field is reported in declaration order: "missing field"
// for the object form, "invalid length" for the array form.
template <typename T, std::size_t N, typename Field>
std::expected<T, Error> read_fields(const Value& value, std::string_view record_name,
                                    const std::array<std::string_view, N>& keys, std::bitset<N> required, T record,
                                    Field&& field) {
    std::bitset<N> seen;
    auto ok = read_record(value, record_name, keys,
                          [&](std::size_t index, const Value& v) -> std::expected<void, Error> {
                              seen.set(index);
                              return field(record, index, v);
                          });
    if (!ok) return std::unexpected(std::move(ok.error()));
    for (std::size_t k = 0; k < N; ++k) {
        if (!required.test(k) || seen.test(k)) continue;
        if (value.is_array()) {
            return std::unexpected(invalid_length(value.as_array().size(),
                                                  std::string(record_name) + " with " + std::to_string(N) + " elements"));
        }
        return std::unexpected(missing_field(keys[k]));
    }
    return record;
}

}  // namespace veilmark::json
