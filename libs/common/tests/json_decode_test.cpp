/*
 * Checks the readers that turn a parsed json::Value into integers, booleans, strings, lists and
 * records, and the exact error texts they return. Each test parses text through the helper, runs
 * one reader and compares either the value or error().text(). The texts keep two cases apart:
 * "invalid type" means the wrong JSON kind, and "invalid value" means the right kind but out of
 * range. Both show the value that was found as describe_unexpected renders it.
 */
#include <gtest/gtest.h>

#include <array>

#include "veilmark/common/json_decode.hpp"

namespace veilmark::json {
namespace {

// A failed parse is recorded as a test failure but still returns a default Value, so the calling
// test keeps running and also reports its own mismatch.
Value parsed(const char* text) {
    auto v = parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Value());
}

// Floats always show a fraction: 5.0 stays "5.0", -0 reads as a float and shows as "-0.0", and
// 1e20 is written out in full digits with ".0".
TEST(JsonDecode, DescribesFoundValuesForErrorTexts) {
    struct Case {
        const char* json;
        const char* described;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"5.0", "floating point `5.0`"},
        {"1.5", "floating point `1.5`"},
        {"-0", "floating point `-0.0`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {R"("a\"b\nc")", R"(string "a\"b\nc")"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_unexpected(parsed(c.json)), c.described) << c.json;
}

TEST(JsonDecode, IntegerReadersTellTypeErrorsFromValueErrors) {
    struct Case {
        const char* json;
        std::string u8_error;   // empty: accepted
        std::string u32_error;
        std::string i64_error;
    };
    const Case cases[] = {
        {"255", "", "", ""},
        {"256", "invalid value: integer `256`, expected u8", "", ""},
        {"-1", "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u32", ""},
        {"4294967296", "invalid value: integer `4294967296`, expected u8",
         "invalid value: integer `4294967296`, expected u32", ""},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u8",
         "invalid value: integer `9223372036854775808`, expected u32",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"5.0", "invalid type: floating point `5.0`, expected u8", "invalid type: floating point `5.0`, expected u32",
         "invalid type: floating point `5.0`, expected i64"},
        {"\"5\"", R"(invalid type: string "5", expected u8)", R"(invalid type: string "5", expected u32)",
         R"(invalid type: string "5", expected i64)"},
        {"null", "invalid type: null, expected u8", "invalid type: null, expected u32", "invalid type: null, expected i64"},
    };
    for (const Case& c : cases) {
        const Value v = parsed(c.json);
        auto a = read_u8(v);
        auto b = read_u32(v);
        auto d = read_i64(v);
        // On success the ternary yields "", so a single column compares accepted and failed cases
        // alike.
        EXPECT_EQ(a ? "" : a.error().text(), c.u8_error) << c.json;
        EXPECT_EQ(b ? "" : b.error().text(), c.u32_error) << c.json;
        EXPECT_EQ(d ? "" : d.error().text(), c.i64_error) << c.json;
    }
    // The lowest i64 is the one bound the table does not cover, and it is accepted.
    EXPECT_EQ(*read_i64(parsed("-9223372036854775808")), INT64_MIN);
}

TEST(JsonDecode, ScalarReadersNameWhatTheyWanted) {
    EXPECT_EQ(read_bool(parsed("1")).error().text(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_string(parsed("true")).error().text(), "invalid type: boolean `true`, expected a string");
    auto list = read_list<bool>(parsed("{}"), read_bool);
    EXPECT_EQ(list.error().text(), "invalid type: map, expected a sequence");
}

// read_record maps object members by key name, or array elements by position, onto the indices of
// keys.
TEST(JsonDecode, RecordsReadFromObjectsAndArrays) {
    constexpr std::array<std::string_view, 2> keys = {"a", "b"};
    struct Ab {
        int a = -1;
        int b = -1;
    };
    // Each call starts from a fresh Ab, whose -1 fields show which members the record reader never
    // passed to the callback.
    auto read = [&](const char* json) -> std::expected<Ab, Error> {
        Ab out;
        const Value v = parsed(json);
        // The callback gets the index into keys and the member's value. Returning an error stops
        // the read and becomes the record's error.
        auto ok = read_record(v, "struct Ab", keys, [&](std::size_t i, const Value& field) -> std::expected<void, Error> {
            auto n = read_u8(field);
            if (!n) return std::unexpected(n.error());
            (i == 0 ? out.a : out.b) = *n;
            return {};
        });
        if (!ok) return std::unexpected(ok.error());
        return out;
    };
    // Unknown keys are skipped even when their values are nested. Key matching is case sensitive,
    // so "A" is ignored.
    EXPECT_EQ(read(R"({"b":2,"zzz":[{}],"A":9})")->b, 2);
    EXPECT_EQ(read(R"({"b":2})")->a, -1);
    EXPECT_EQ(read("[7]")->a, 7);
    EXPECT_EQ(read("[7]")->b, -1);
    // An array longer than keys fails on its length. In [1000,2,3], however, the first element's
    // failed u8 read is reported instead.
    EXPECT_EQ(read("[1,2,3]").error().text(), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read("[1000,2,3]").error().text(), "invalid value: integer `1000`, expected u8");
    // Within a record, a repeated key is an error.
    EXPECT_EQ(read(R"({"a":1,"a":2})").error().text(), "duplicate field `a`");
    // The second argument of read_record names what was expected in a type error.
    EXPECT_EQ(read(R"("x")").error().text(), R"(invalid type: string "x", expected struct Ab)");
}

// These error texts are built directly, without a parse: names go in backquotes, and the variants
// are joined by ", " in the order given.
TEST(JsonDecode, OtherErrorTexts) {
    EXPECT_EQ(missing_field("enabled").text(), "missing field `enabled`");
    constexpr std::array<std::string_view, 3> names = {"ok", "state", "error"};
    EXPECT_EQ(unknown_variant("Quit", names).text(), "unknown variant `Quit`, expected one of `ok`, `state`, `error`");
}

}  // namespace
}  // namespace veilmark::json
