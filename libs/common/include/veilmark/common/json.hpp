// The project's JSON module: a strict reader that keeps every member in
// document order (duplicates included) with the byte offset of each value,
// a number model that keeps unsigned, negative and floating values apart,
// and exact compact and pretty writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veilmark::json {

// Line counted from 1; column is the number of bytes from the start of the
// line up to and including the character the reader stopped at (0 at the
// very start of a line).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// An error of the reader or of a typed decoder. Errors found while reading the
// text carry a position; errors found while converting a parsed value do not.
struct Error {
    std::string message;
    std::optional<Position> position;

    // The user-facing text: the message, plus " at line L column C" when positioned.
    [[nodiscard]] std::string text() const;
    friend bool operator==(const Error&, const Error&) = default;
};

// A JSON number as the reader found it. An integer written without a decimal
// point or exponent is Unsigned when it is zero or positive and fits 64 bits,
// Negative when it is below zero and fits a signed 64-bit integer; anything
// else (fraction, exponent, "-0", integers too large for 64 bits) is Float.
struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Negative
    double f = 0.0;       // Float

    static Number from_unsigned(std::uint64_t v) { return {Kind::Unsigned, v, 0, 0.0}; }
    static Number from_signed(std::int64_t v) {
        return v < 0 ? Number{Kind::Negative, 0, v, 0.0}
                     : Number{Kind::Unsigned, static_cast<std::uint64_t>(v), 0, 0.0};
    }
    static Number from_double(double v) { return {Kind::Float, 0, 0, v}; }
    friend bool operator==(const Number&, const Number&) = default;
};

struct Member;
class Value;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(Number n) : data_(n) {}
    Value(std::uint64_t v) : data_(Number::from_unsigned(v)) {}
    Value(std::uint32_t v) : data_(Number::from_unsigned(v)) {}
    Value(std::uint8_t v) : data_(Number::from_unsigned(v)) {}
    Value(std::int64_t v) : data_(Number::from_signed(v)) {}
    Value(int v) : data_(Number::from_signed(v)) {}
    Value(double v) : data_(Number::from_double(v)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o);

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_number() const { return kind() == Kind::Number; }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

    // Accessors; calling the wrong one is a programming error (checked).
    [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
    [[nodiscard]] const Number& as_number() const { return std::get<Number>(data_); }
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
    [[nodiscard]] const Object& as_object() const;
    [[nodiscard]] Object& as_object();

    // First member with this key (exact, case-sensitive), or null when absent
    // or when this is not an object.
    [[nodiscard]] const Value* find(std::string_view key) const;

    // Appends a member to an object value (keeps insertion order).
    Value& add(std::string key, Value value);
    // Appends an element to an array value.
    Value& push(Value value);

    // Byte offset in the source text where the value starts (parsed values only).
    [[nodiscard]] std::size_t offset() const { return offset_; }
    void set_offset(std::size_t offset) { offset_ = offset; }

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, Number, std::string, Array, std::vector<Member>> data_;
    std::size_t offset_ = 0;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value(Object o) : data_(std::move(o)) {}
inline const Object& Value::as_object() const { return std::get<Object>(data_); }
inline Object& Value::as_object() { return std::get<Object>(data_); }

// Empty object and empty array values, for building documents.
inline Value make_object() { return Value(Object{}); }
inline Value make_array() { return Value(Array{}); }

// An array of the items, each converted by to_json, in order.
template <typename T, typename ToJson>
Value make_array_of(const std::vector<T>& items, ToJson&& to_json) {
    Value array = make_array();
    for (const T& item : items) array.push(to_json(item));
    return array;
}

// Nesting depth at which the reader stops: a value nested this deep (the
// outermost array or object counting as level 1) is "recursion limit exceeded".
inline constexpr int kRecursionLimit = 128;

// Reads exactly one JSON value with only JSON white space around it.
// Objects keep every member, duplicates included, in document order.
std::expected<Value, Error> parse(std::string_view text);

// The position of a byte offset in a text, as the reader reports it.
Position position_of(std::string_view text, std::size_t offset);

// Object semantics of a stored document: where a key occurs more than once
// in an object, the later value replaces the earlier one, which keeps the
// first occurrence's place. Applied recursively.
void keep_last_duplicates(Value& value);

// Removes every null array element and every member whose value is null,
// recursively.
void strip_nulls(Value& value);

// Compact form: no white space at all.
std::string write_compact(const Value& value);
// Pretty form: one member or element per line, two spaces per level,
// "key": value, empty arrays and objects as [] and {}, no final line break.
std::string write_pretty(const Value& value);

// A JSON string literal with the writer's escapes.
std::string quote(std::string_view text);
// A float as the writers print it (shortest form that reads back exactly;
// non-finite values are written as null).
std::string format_float(double value);

}  // namespace veilmark::json
