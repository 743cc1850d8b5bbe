/*
 * Tests parse on malformed text, the classification of numbers, string escapes, duplicate keys,
 * the nesting limit and the offsets of values. A failed parse is compared by its full text: the
 * message plus "at line L column C". C is the number of bytes of that line read so far, so 0 means
 * the error was seen before any byte of the line. Successful parses are checked through the Value
 * accessors and through keep_last_duplicates, strip_nulls and position_of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "veilmark/common/json.hpp"

namespace veilmark::json {
namespace {

// The input text and the complete expected error text, position included.
struct SyntaxCase {
    std::string input;
    std::string error;  // full text with position
};

class JsonSyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntaxErrors, ReportsMessageAndPosition) {
    const SyntaxCase& c = GetParam();
    auto result = parse(c.input);
    ASSERT_FALSE(result.has_value()) << "accepted: " << c.input;
    EXPECT_EQ(result.error().text(), c.error) << "input: " << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a", "EOF while parsing a string at line 1 column 3"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"fals3", "expected ident at line 1 column 5"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{} {}", "trailing characters at line 1 column 4"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"1e99999999999", "number out of range at line 1 column 12"},
        SyntaxCase{"0.5e99999999999", "number out of range at line 1 column 14"},
        SyntaxCase{"[1e2147483648]", "number out of range at line 1 column 13"},
        SyntaxCase{"-1.8e308", "number out of range at line 1 column 8"},
        // About 1e399: the integer part decides, not the small exponent.
        SyntaxCase{"[1" + std::string(400, '0') + "e-1]", "number out of range at line 1 column 405"},
        SyntaxCase{"0." + std::string(400, '0') + "1e710", "number out of range at line 1 column 407"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        SyntaxCase{"\"\xFF\"", "invalid unicode code point at line 1 column 3"}));

// Number has three kinds. Unsigned holds non-negative integers up to 2^64-1 and Negative holds
// negative integers down to -2^63. Float holds everything else: integers outside those ranges
// (18446744073709551616), any text with a fraction or exponent even when its value is integral
// (5e0), and -0, so that its sign survives.
TEST(JsonReader, NumberModelKeepsUnsignedNegativeAndFloatApart) {
    struct Case {
        std::string text;
        Number::Kind kind;
        // f is compared only in Float cases. Integer cases leave it at 0.0 and are checked through
        // u and i after the loop.
        double f = 0.0;  // the value of a float
    };
    // The exponent applies to the whole digit string. So 0. followed by 400 zeros and a 1, times
    // 10^401, is exactly 1.0, and 1 followed by 400 zeros, times 10^-100, is 1e300; neither
    // overflows.
    const std::string zeros(400, '0');
    const Case cases[] = {
        {"0", Number::Kind::Unsigned},
        {"18446744073709551615", Number::Kind::Unsigned},
        {"18446744073709551616", Number::Kind::Float, 18446744073709551616.0},
        {"-1", Number::Kind::Negative},
        {"-9223372036854775808", Number::Kind::Negative},
        {"-9223372036854775809", Number::Kind::Float, -9223372036854775808.0},
        {"-0", Number::Kind::Float, -0.0},
        {"5.0", Number::Kind::Float, 5.0},
        {"5e0", Number::Kind::Float, 5.0},
        {"2.5e1", Number::Kind::Float, 25.0},
        // Too small for a double reads as zero, keeping its sign.
        {"1E-400", Number::Kind::Float, 0.0},
        {"-1e-400", Number::Kind::Float, -0.0},
        {"0." + zeros + "1", Number::Kind::Float, 0.0},
        {"0e99999999999", Number::Kind::Float, 0.0},
        {"1e-99999999999", Number::Kind::Float, 0.0},
        {"4.9e-324", Number::Kind::Float, 4.9e-324},
        {"1.7976931348623157e308", Number::Kind::Float, 1.7976931348623157e308},
        // Long texts whose magnitude is ordinary.
        {"0." + zeros + "1e401", Number::Kind::Float, 1.0},
        {"1" + zeros + "e-100", Number::Kind::Float, 1e300},
    };
    for (const Case& c : cases) {
        // Failure messages show at most 40 bytes, since some of these texts are over 400 bytes
        // long.
        const std::string shown = c.text.substr(0, 40);
        auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << shown << ": " << v.error().text();
        ASSERT_TRUE(v->is_number()) << shown;
        EXPECT_EQ(v->as_number().kind, c.kind) << shown;
        if (c.kind != Number::Kind::Float) continue;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so only the signbit check catches a lost minus
        // sign on -0 or -1e-400.
        EXPECT_EQ(v->as_number().f, c.f) << shown;
        EXPECT_EQ(std::signbit(v->as_number().f), std::signbit(c.f)) << shown;
    }
    // The extremes are read through the integer fields, since a double cannot hold 2^64-1 exactly.
    EXPECT_EQ(parse("18446744073709551615")->as_number().u, 18446744073709551615ull);
    EXPECT_EQ(parse("-9223372036854775808")->as_number().i, INT64_MIN);
}

TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
    auto v = parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00")");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(parse("\"无标题窗口\"")->as_string(), "无标题窗口");
}

// parse keeps every member in document order, duplicates included, so there are 4 members here.
// keep_last_duplicates then keeps one member per key, at the place of the first occurrence with
// the value of the last, and it also does this inside nested objects.
TEST(JsonReader, ObjectsKeepDuplicatesInDocumentOrderUntilAsked) {
    auto v = parse(R"({"b":1,"a":2,"b":null,"c":{"x":1,"x":2}})");
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->as_object().size(), 4u);
    EXPECT_EQ(v->as_object()[0].key, "b");
    EXPECT_EQ(v->as_object()[2].key, "b");

    keep_last_duplicates(*v);
    ASSERT_EQ(v->as_object().size(), 3u);
    EXPECT_EQ(v->as_object()[0].key, "b");
    EXPECT_TRUE(v->as_object()[0].value.is_null());
    EXPECT_EQ(v->find("c")->as_object().size(), 1u);
    EXPECT_EQ(v->find("c")->find("x")->as_number().u, 2u);

    // strip_nulls drops members whose value is null. So b, which the last duplicate set to null,
    // disappears, while a stays.
    strip_nulls(*v);
    EXPECT_EQ(v->find("b"), nullptr);
    EXPECT_NE(v->find("a"), nullptr);
}

// Nulls are removed from arrays as well as from objects, at every depth, and the remaining
// elements keep their order.
TEST(JsonReader, StripNullsRemovesElementsAndMembersRecursively) {
    auto v = parse(R"([null,1,{"a":null,"b":[null,null,2]},null])");
    ASSERT_TRUE(v.has_value());
    strip_nulls(*v);
    EXPECT_EQ(write_compact(*v), R"([1,{"b":[2]}])");
}

// A document nested 127 deep parses. The 128th opening bracket fails and is reported at its own
// column, 128. Objects count like arrays: 64 repetitions of {"a":[ open 128 containers and hit the
// limit before the unfinished end of input is reached.
TEST(JsonReader, RecursionLimitIs128Levels) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nested(127)).has_value());
    auto deep = parse(nested(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
    // Mixed objects and arrays count alike.
    std::string mixed;
    for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
    EXPECT_EQ(parse(mixed).error().message, "recursion limit exceeded");
}

TEST(JsonReader, ValuesRememberWhereTheyStart) {
    const std::string text = "{\n  \"a\": [1, \"x\"]\n}";
    auto v = parse(text);
    ASSERT_TRUE(v.has_value());
    const Value& element = v->find("a")->as_array()[1];
    EXPECT_EQ(element.offset(), 13u);
    EXPECT_EQ(position_of(text, element.offset()), (Position{2, 11}));
}

// Only space, tab, CR and LF count as surrounding whitespace, so a form feed after the value is
// refused.
TEST(JsonReader, AcceptsSurroundingWhitespaceOnly) {
    EXPECT_TRUE(parse(" \t\r\n{}\n ").has_value());
    EXPECT_FALSE(parse("{}\f").has_value());
}

}  // namespace
}  // namespace veilmark::json
