// Reading of internally tagged messages (one JSON object whose tag member
// names the variant, or an array whose first element does). The tag is
// judged as soon as the reader has read it, so a line cut off after a bad tag
// reports the tag, not the end of input. Private to the library.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "veilmark/common/json.hpp"

namespace veilmark::pipe_detail {

struct TaggedEnum {
    std::string_view tag_key;                   // "cmd"
    std::string_view expected;                  // "internally tagged enum Command"
    std::span<const std::string_view> variants; // wire names in declared order
};

struct TaggedMessage {
    std::size_t variant = 0;
    // The members other than the tag (object form, an object value) or the
    // elements after the tag (array form, an array value), in document order.
    json::Value rest;
    // Text after the message that is not white space: reported only once the
    // fields have been read.
    std::optional<json::Error> trailing;
};

std::expected<TaggedMessage, json::Error> read_tagged(std::string_view text, const TaggedEnum& type);

// Reads the fields of a variant from the held-back members or elements.
// `fields` lists the field names in declared order; `read_field` reads one by
// index. `sequence_expected` is the array form's text for too few elements,
// such as "struct variant Command::SetHotkeys with 1 element".
using FieldReader = std::function<std::expected<void, json::Error>(std::size_t index, const json::Value& value)>;
std::expected<void, json::Error> read_fields(const json::Value& rest, std::span<const std::string_view> fields,
                                             std::string_view sequence_expected, const FieldReader& read_field);

}  // namespace veilmark::pipe_detail
