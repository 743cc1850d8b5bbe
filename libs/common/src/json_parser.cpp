// Strict JSON reader. The error texts and the positions they carry follow one
// fixed convention: an error about a character already consumed points at
// that character, an error about the character ahead points one past the
// last consumed one (both give 1-based columns of the offending byte).
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "veilmark/common/json.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark::json {
namespace {

constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// Recursive-descent parser over a byte view. index_ is the only cursor, advanced by eat and next,
// and remaining_depth_ bounds the nesting of arrays and objects. parse_value dispatches on the
// first non-white-space byte. Literals, numbers and strings are entered just past that byte, while
// arrays and objects are entered at their bracket.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // A document is one value followed only by JSON white space. Any other byte after it is a
    // trailing-characters error that points at that byte.
    std::expected<Value, Error> parse_document() {
        Value value;
        if (auto ok = parse_value(value); !ok) return std::unexpected(std::move(ok.error()));
        if (parse_whitespace()) return std::unexpected(peek_error(kTrailingCharacters));
        return value;
    }

private:
    using Result = std::expected<void, Error>;

    std::string_view text_;
    std::size_t index_ = 0;
    // Decremented on entering each array or object and restored on leaving. Reaching zero fails,
    // so at most kRecursionLimit - 1 levels can nest.
    int remaining_depth_ = kRecursionLimit;

    // Error about the last consumed character.
    Error error(std::string_view message) const {
        // index_ is one past the consumed byte, so it equals that byte's 1-based column. For
        // example, after the 'x' at offset 1 of "nx" is consumed, index_ is 2 and the error points
        // at column 2.
        return Error{std::string(message), position_of(text_, index_)};
    }
    // Error about the character ahead.
    Error peek_error(std::string_view message) const {
        // index_ + 1 is the 1-based column of the byte ahead. At end of input it is clamped to the
        // text length, so an error on empty input reports offset 0.
        return Error{std::string(message), position_of(text_, std::min(text_.size(), index_ + 1))};
    }

    std::optional<unsigned char> peek() const {
        if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
        return std::nullopt;
    }
    // Returns 0 at end of input, a value that no digit or punctuation check matches.
    unsigned char peek_or_null() const { return peek().value_or(0); }
    void eat() { ++index_; }
    std::optional<unsigned char> next() {
        auto c = peek();
        if (c) ++index_;
        return c;
    }

    // Skips only the four JSON white-space bytes. It returns the first other byte without
    // consuming it, or none at end of input.
    std::optional<unsigned char> parse_whitespace() {
        while (auto c = peek()) {
            if (*c == ' ' || *c == '\n' || *c == '\t' || *c == '\r') {
                eat();
            } else {
                return c;
            }
        }
        return std::nullopt;
    }

    // Checks the rest of a literal byte by byte: "nul" fails with an EOF while parsing a value,
    // and "nulx" fails with expected ident pointing at the 'x'.
    Result parse_ident(std::string_view rest) {
        for (char expected : rest) {
            auto c = next();
            if (!c) return std::unexpected(error(kEofValue));
            if (*c != static_cast<unsigned char>(expected)) return std::unexpected(error(kExpectedIdent));
        }
        return {};
    }

    Result parse_value(Value& out) {
        auto c = parse_whitespace();
        if (!c) return std::unexpected(peek_error(kEofValue));
        // start is the offset of the value's first byte, the '-' for a negative number. It becomes
        // the value's offset and the beginning of a float's literal.
        const std::size_t start = index_;
        Result result;
        switch (*c) {
        case 'n':
            eat();
            result = parse_ident("ull");
            if (result) out = Value(nullptr);
            break;
        case 't':
            eat();
            result = parse_ident("rue");
            if (result) out = Value(true);
            break;
        case 'f':
            eat();
            result = parse_ident("alse");
            if (result) out = Value(false);
            break;
        case '-':
            eat();
            result = parse_number(false, start, out);
            break;
        case '"': {
            eat();
            std::string s;
            result = parse_string(s);
            if (result) out = Value(std::move(s));
            break;
        }
        case '[':
            result = parse_array(out);
            break;
        case '{':
            result = parse_object(out);
            break;
        default:
            if (*c >= '0' && *c <= '9') {
                result = parse_number(true, start, out);
            } else {
                // An unknown first byte has not been consumed, so it is reported as the byte
                // ahead.
                return std::unexpected(peek_error(kExpectedValue));
            }
        }
        // An offset is recorded only after the value has been built successfully.
        if (result) out.set_offset(start);
        return result;
    }

    Result enter_nesting() {
        if (--remaining_depth_ == 0) return std::unexpected(peek_error(kRecursionLimitExceeded));
        return {};
    }

    Result parse_array(Value& out) {
        if (auto ok = enter_nesting(); !ok) return ok;
        eat();
        Array elements;
        bool first = true;
        for (;;) {
            auto c = parse_whitespace();
            // A ']' right after '[' or after an element closes the list. After a comma, the same
            // byte is caught below as a trailing comma.
            if (c && *c == ']') break;
            // A comma is accepted only after an element. "[,1]" takes the next branch as if the
            // comma began the first element, then fails when ',' is parsed as a value.
            if (c && *c == ',' && !first) {
                eat();
                c = parse_whitespace();
            } else if (c) {
                // Two elements with no comma between them, as in "[1 2]", fail here with an error
                // pointing at the '2'.
                if (!first) return std::unexpected(peek_error(kExpectedListCommaOrEnd));
                first = false;
            } else {
                return std::unexpected(peek_error(kEofList));
            }
            // A comma followed by end of input, as in "[1,", is an EOF while parsing a value.
            if (!c) return std::unexpected(peek_error(kEofValue));
            if (*c == ']') return std::unexpected(peek_error(kTrailingComma));
            Value element;
            if (auto ok = parse_value(element); !ok) return ok;
            elements.push_back(std::move(element));
        }
        // The depth is restored only after the closing bracket is found, so sibling containers do
        // not add up toward the limit.
        ++remaining_depth_;
        eat();  // ']'
        out = Value(std::move(elements));
        return {};
    }

    // Follows the same separator and depth rules as parse_array. Members keep document order, and
    // every occurrence of a repeated key is kept.
    Result parse_object(Value& out) {
        if (auto ok = enter_nesting(); !ok) return ok;
        eat();
        Object members;
        bool first = true;
        for (;;) {
            auto c = parse_whitespace();
            if (c && *c == '}') break;
            if (c && *c == ',' && !first) {
                eat();
                c = parse_whitespace();
            } else if (c) {
                if (!first) return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
                first = false;
            } else {
                return std::unexpected(peek_error(kEofObject));
            }
            if (!c) return std::unexpected(peek_error(kEofValue));
            if (*c == '}') return std::unexpected(peek_error(kTrailingComma));
            // "{1:2}" fails here before any key text is read.
            if (*c != '"') return std::unexpected(peek_error(kKeyMustBeString));
            eat();
            std::string key;
            if (auto ok = parse_string(key); !ok) return ok;
            auto colon = parse_whitespace();
            // A key followed by end of input, as in {"a", is an EOF while parsing an object rather
            // than an expected-colon error.
            if (!colon) return std::unexpected(peek_error(kEofObject));
            if (*colon != ':') return std::unexpected(peek_error(kExpectedColon));
            eat();
            Value value;
            if (auto ok = parse_value(value); !ok) return ok;
            members.push_back(Member{std::move(key), std::move(value)});
        }
        ++remaining_depth_;
        eat();  // '}'
        out = Value(std::move(members));
        return {};
    }

    // After the opening quote.
    Result parse_string(std::string& out) {
        // content_start marks the first raw content byte and is used for the UTF-8 check when no
        // escape occurred.
        const std::size_t content_start = index_;
        bool escaped = false;
        for (;;) {
            // Copies runs of plain bytes until a quote, a backslash or a control byte. Bytes from
            // 0x80 up are copied unchecked and validated after the closing quote.
            while (index_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[index_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                out.push_back(static_cast<char>(c));
                ++index_;
            }
            if (index_ == text_.size()) return std::unexpected(error(kEofString));
            const auto c = static_cast<unsigned char>(text_[index_]);
            ++index_;
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                if (auto ok = parse_escape(out); !ok) return ok;
                continue;
            }
            // Any raw byte below 0x20, including tab and newline, is rejected inside a string.
            return std::unexpected(error(kControlCharacter));
        }
        // The raw bytes must be UTF-8; escapes can only produce valid UTF-8.
        if (!escaped ? !is_valid_utf8(text_.substr(content_start, index_ - 1 - content_start))
                     : !is_valid_utf8(out)) {
            // Invalid UTF-8 is detected only after the closing quote has been consumed, so the
            // error points at that quote.
            return std::unexpected(error(kInvalidCodePoint));
        }
        return {};
    }

    // Works like next(), except that end of input inside an escape becomes an EOF while parsing a
    // string.
    Result next_in_string(unsigned char& c) {
        auto n = next();
        if (!n) return std::unexpected(error(kEofString));
        c = *n;
        return {};
    }

    Result parse_escape(std::string& out) {
        unsigned char c = 0;
        if (auto ok = next_in_string(c); !ok) return ok;
        switch (c) {
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': return parse_unicode_escape(out);
        default: return std::unexpected(error(kInvalidEscape));
        }
    }

    Result decode_hex_escape(std::uint32_t& value) {
        // When fewer than four bytes remain, the cursor jumps to the end so that the EOF error
        // points at the last byte of the text.
        if (text_.size() - index_ < 4) {
            index_ = text_.size();
            return std::unexpected(error(kEofString));
        }
        value = 0;
        bool valid = true;
        // All four bytes are consumed even when one of them is not hex, so the invalid-escape
        // error points at the fourth one.
        for (int k = 0; k < 4; ++k) {
            const char h = text_[index_ + k];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') value |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= static_cast<std::uint32_t>(h - 'A' + 10);
            else valid = false;
        }
        index_ += 4;
        if (!valid) return std::unexpected(error(kInvalidEscape));
        return {};
    }

    Result parse_unicode_escape(std::string& out) {
        std::uint32_t n = 0;
        if (auto ok = decode_hex_escape(n); !ok) return ok;
        // A low surrogate that arrives without a preceding high one is rejected with the
        // lone-surrogate message.
        if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error(kLoneLeadingSurrogate));
        if (n >= 0xD800 && n <= 0xDBFF) {
            unsigned char c = 0;
            if (auto ok = next_in_string(c); !ok) return ok;
            if (c != '\\') return std::unexpected(error(kUnexpectedEndOfHexEscape));
            if (auto ok = next_in_string(c); !ok) return ok;
            if (c != 'u') return std::unexpected(error(kUnexpectedEndOfHexEscape));
            std::uint32_t n2 = 0;
            if (auto ok = decode_hex_escape(n2); !ok) return ok;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(kLoneLeadingSurrogate));
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
            if (n > 0x10FFFF) return std::unexpected(error(kInvalidCodePoint));
        }
        append_utf8(out, n);
        return {};
    }

    // At the first digit (after the minus sign of a negative number).
    //
    // Whether a floating-point value is too large or too small for a double
    // is decided by its decimal magnitude: the power of ten of its first
    // significant digit plus the exponent. Above that, an error; below, the
    // value reads as zero (underflow is no error).
    Result parse_number(bool positive, std::size_t start, Value& out) {
        // For a '-' at the very end of the text, the EOF error is raised here.
        auto first = next();
        if (!first) return std::unexpected(error(kEofValue));
        bool is_float = false;
        bool overflow = false;
        std::uint64_t significand = 0;
        // Power of ten of the first significant digit without the exponent;
        // none while only zeros have been read.
        std::optional<std::int64_t> leading_power;
        // A leading zero must stand alone: "01" fails pointing at the '1', while "0" and "0.5"
        // pass. leading_power stays empty for that zero.
        if (*first == '0') {
            const unsigned char c = peek_or_null();
            if (c >= '0' && c <= '9') return std::unexpected(peek_error(kInvalidNumber));
        } else if (*first >= '1' && *first <= '9') {
            significand = *first - '0';
            std::int64_t integer_digits = 1;
            for (;;) {
                const unsigned char c = peek_or_null();
                if (c < '0' || c > '9') break;
                const std::uint64_t digit = c - '0';
                // Tests before multiplying whether significand * 10 + digit would exceed
                // UINT64_MAX. After that, further digits are only counted, and the whole literal
                // is later read as a double; 18446744073709551616 becomes about
                // 1.8446744073709552e19.
                if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    overflow = true;  // too long for 64 bits: read as a float
                    is_float = true;
                }
                if (!overflow) significand = significand * 10 + digit;
                ++integer_digits;
                eat();
            }
            // "123", for example, gives leading_power 2.
            leading_power = integer_digits - 1;
        } else {
            // Reached only after a '-', so "-a" fails pointing at the 'a'.
            return std::unexpected(error(kInvalidNumber));
        }

        if (peek_or_null() == '.') {
            is_float = true;
            eat();
            bool any_digit = false;
            std::int64_t position = 0;
            while (peek_or_null() >= '0' && peek_or_null() <= '9') {
                ++position;
                // For a value below one, the first non-zero fractional digit sets the power, so
                // "0.005" gives -3.
                if (peek_or_null() != '0' && !leading_power) leading_power = -position;
                eat();
                any_digit = true;
            }
            if (!any_digit) {
                // A point with no digit after it fails. The error points at the byte after the
                // point, or at the point itself when the text ends there, and in that case the
                // message is an EOF.
                return std::unexpected(peek() ? peek_error(kInvalidNumber) : peek_error(kEofValue));
            }
        }
        std::int64_t exponent = 0;
        bool exponent_out_of_range = false;
        if (peek_or_null() == 'e' || peek_or_null() == 'E') {
            is_float = true;
            eat();
            bool positive_exp = true;
            if (peek_or_null() == '+') {
                eat();
            } else if (peek_or_null() == '-') {
                eat();
                positive_exp = false;
            }
            auto d = next();
            if (!d) return std::unexpected(error(kEofValue));
            // The exponent needs at least one digit after its optional sign, so both "1e" and
            // "1e+" fail.
            if (*d < '0' || *d > '9') return std::unexpected(error(kInvalidNumber));
            std::int64_t exp = *d - '0';
            while (peek_or_null() >= '0' && peek_or_null() <= '9') {
                const int digit = peek_or_null() - '0';
                eat();
                // Keeps exp within INT32_MAX. Past that, the remaining exponent digits are
                // skipped.
                if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
                    // An exponent beyond 32 bits: any significant digit makes
                    // the value overflow or underflow, by the exponent's sign.
                    if (leading_power && positive_exp) return std::unexpected(error(kNumberOutOfRange));
                    exponent_out_of_range = true;
                    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
                    break;
                }
                exp = exp * 10 + digit;
            }
            exponent = positive_exp ? exp : -exp;
        }

        // An integer with no point, no exponent and no overflow stays exact, and a non-negative
        // one is stored as Unsigned.
        if (!is_float) {
            if (positive) {
                out = Value(Number::from_unsigned(significand));
                return {};
            }
            // Negation in unsigned arithmetic: significand 5 gives -5. A non-negative result means
            // the magnitude is 0 or above 2^63, as in "-0" or "-9223372036854775809", and such
            // values become doubles. "-9223372036854775808" still fits as Negative.
            const auto neg = static_cast<std::int64_t>(0 - significand);
            if (neg >= 0) {  // "-0", or below the signed range
                out = Value(Number::from_double(-static_cast<double>(significand)));
            } else {
                out = Value(Number{Number::Kind::Negative, 0, neg, 0.0});
            }
            return {};
        }

        double value = 0.0;
        if (exponent_out_of_range) {
            // Either the exponent is negative and beyond 32 bits, or no significant digit was
            // read, so the value is a signed zero.
            value = positive ? 0.0 : -0.0;
        } else {
            // from_chars reads the literal from start, including any minus sign, and must consume
            // it exactly up to index_.
            const std::string_view literal = text_.substr(start, index_ - start);
            const auto* begin = literal.data();
            const auto* end = literal.data() + literal.size();
            auto [ptr, ec] = std::from_chars(begin, end, value);
            if (ec == std::errc::result_out_of_range) {
                // An out-of-range result is split by decimal magnitude: "1e400" gives 0 + 400 > 0
                // and fails, while "1e-400" gives -400 and reads as a signed zero.
                const bool too_large = leading_power && *leading_power + exponent > 0;
                if (too_large) return std::unexpected(error(kNumberOutOfRange));
                value = positive ? 0.0 : -0.0;
            } else if (ec != std::errc() || ptr != end) {
                return std::unexpected(error(kInvalidNumber));
            }
        }
        if (!std::isfinite(value)) return std::unexpected(error(kNumberOutOfRange));
        out = Value(Number::from_double(value));
        return {};
    }
};

}  // namespace

// Each call uses a fresh Parser, so no cursor or depth carries over between documents.
std::expected<Value, Error> parse(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace veilmark::json
