/*
 * Tests the writer: how quote escapes strings, the compact and pretty layouts of values built with
 * chained add and push calls, the text format_float gives a double, and whether written text
 * parses back to the same compact form. Comparing compact output is what lets the round-trip tests
 * check two values for equality.
 */
#include <gtest/gtest.h>

#include "veilmark/common/json.hpp"

namespace veilmark::json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(quote("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(quote(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
    EXPECT_EQ(quote("/ 无标题窗口 é"), "\"/ 无标题窗口 é\"");
}

TEST(JsonWriter, CompactFormHasNoWhitespace) {
    Value v = make_object();
    // add returns the object, so calls chain. The integer is given as an explicit int64.
    v.add("type", "status").add("hidden", false).add("n", std::int64_t{-5}).add("list", make_array());
    EXPECT_EQ(write_compact(v), R"({"type":"status","hidden":false,"n":-5,"list":[]})");
}

TEST(JsonWriter, PrettyFormIndentsTwoSpacesAndKeepsEmptyContainersInline) {
    Value inner = make_array();
    inner.push(1).push("x");
    Value v = make_object();
    v.add("a", std::move(inner)).add("b", make_array()).add("c", make_object()).add("d", nullptr);
    EXPECT_EQ(write_pretty(v),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"b\": [],\n"
              "  \"c\": {},\n"
              "  \"d\": null\n"
              "}");
    EXPECT_EQ(write_pretty(make_object()), "{}");
}

// Floats always carry a fraction or an exponent, so they read back as floats. 1e15 prints in full
// with ".0", while 1e16 and 1.5e-7 switch to exponent form. Infinity has no JSON form and is
// written as null.
TEST(JsonWriter, FloatsUseShortestRoundTripForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},       {-0.0, "-0.0"},          {1.0, "1.0"},          {12.34, "12.34"},
        {0.001234, "0.001234"}, {1e16, "1e16"},      {1e15, "1000000000000000.0"},
        {1.5e-7, "1.5e-7"}, {1.234e33, "1.234e33"}, {0.1, "0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.value;
    EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, WrittenTextReadsBackToTheSameValue) {
    const char* text = R"({"s":"a\u0001\"\\é","u":18446744073709551615,"i":-9223372036854775808,"f":2.5,"b":[true,false,null],"o":{}})";
    auto v = parse(text);
    ASSERT_TRUE(v.has_value());
    auto again = parse(write_pretty(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(write_compact(*again), write_compact(*v));
    EXPECT_EQ(write_compact(*v), R"({"s":"a\u0001\"\\é","u":18446744073709551615,"i":-9223372036854775808,"f":2.5,"b":[true,false,null],"o":{}})");
}

}  // namespace
}  // namespace veilmark::json
