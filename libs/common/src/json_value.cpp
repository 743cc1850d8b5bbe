/*
 * Gives json::Value its object and array helpers, error text, offset-to-position mapping and two
 * recursive clean-up passes over a tree. Object members sit in a vector in insertion order, so
 * find scans linearly and returns the first match, and add appends even when the key already
 * exists. keep_last_duplicates is the pass that later collapses such repeats, and strip_nulls
 * removes null entries.
 */
#include <algorithm>
#include <unordered_map>

#include "veilmark/common/json.hpp"

namespace veilmark::json {

std::string Error::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const Member& m : as_object()) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

Value& Value::add(std::string key, Value value) {
    as_object().push_back(Member{std::move(key), std::move(value)});
    return *this;
}

Value& Value::push(Value value) {
    as_array().push_back(std::move(value));
    return *this;
}

// Counts newlines before the clamped offset, and the column is the byte distance from the last
// newline. For "ab\ncd" and offset 4, one newline is seen at index 2, so line grows once from its
// default and column is 4 - 3 = 1.
Position position_of(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position pos;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    pos.column = offset - line_start;
    return pos;
}

void keep_last_duplicates(Value& value) {
    if (value.is_array()) {
        for (Value& element : value.as_array()) keep_last_duplicates(element);
        return;
    }
    if (!value.is_object()) return;
    Object& members = value.as_object();
    Object kept;
    // Reserved up front: the index below views keys stored inside `kept`.
    kept.reserve(members.size());
    std::unordered_map<std::string_view, std::size_t> index;
    for (Member& m : members) {
        auto found = index.find(m.key);
        if (found != index.end()) {
            // A repeated key keeps the slot of its first appearance but takes the later value, so
            // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
            kept[found->second].value = std::move(m.value);
        } else {
            kept.push_back(std::move(m));
            index.emplace(kept.back().key, kept.size() - 1);
        }
    }
    members = std::move(kept);
    for (Member& m : members) keep_last_duplicates(m.value);
}

void strip_nulls(Value& value) {
    if (value.is_array()) {
        Array& elements = value.as_array();
        // Nulls are erased before recursing, so a container emptied by the nested pass stays in
        // place: [[null]] becomes [[]].
        std::erase_if(elements, [](const Value& v) { return v.is_null(); });
        for (Value& element : elements) strip_nulls(element);
    } else if (value.is_object()) {
        Object& members = value.as_object();
        std::erase_if(members, [](const Member& m) { return m.value.is_null(); });
        for (Member& m : members) strip_nulls(m.value);
    }
}

}  // namespace veilmark::json
