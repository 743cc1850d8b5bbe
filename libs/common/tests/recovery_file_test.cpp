// The text form of recovery.json: what the writer produces and what the
// reader accepts or rejects.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "veilmark/common/recovery_file.hpp"

namespace veilmark {
namespace {

// Covers every base field with awkward values: a negative window handle, an empty process path,
// non-ASCII text and characters that need escaping in a title, two restore modes, a zero creation
// time, and `enhanced` set.
Snapshot sample_snapshot() {
    Snapshot s;
    s.schema = 1;
    s.boot_time_ms = 1'700'000'000'123;
    s.hidden = {
        Target{0x1A2B, 4242, "C:\\Apps\\Chat\\chat.exe", "chat.exe", "“群聊” <3 & \"more\"\n", RestoreMode::Maximized},
        Target{-5, 7, "", "无标题进程.exe", "无标题窗口", RestoreMode::Skip},
    };
    s.frozen = {ProcRecord{4242, 1'699'999'000'000}};
    s.muted = {MuteRecord{4242, 0, "C:\\Apps\\Chat\\chat.exe"}};
    s.efficiency = {ProcRecord{99, 5}, ProcRecord{100, 0}};
    s.enhanced = true;
    return s;
}

// Pins the exact layout: a two-space indent per level, keys in a fixed order, empty lists written
// as [] on one line, and backslash and tab escaped. The restore mode is written by its lower-case
// name, and the schema line reads 1 although the test never sets it.
TEST(RecoveryFileWriter, WritesTheFixedLayout) {
    Snapshot s;
    s.boot_time_ms = -12;
    s.hidden = {Target{65552, 12, "C:\\a.exe", "a.exe", "T\t1", RestoreMode::Normal}};
    s.muted = {MuteRecord{12, 34, "p"}};
    const std::string expected =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"boot_time_ms\": -12,\n"
        "  \"hidden\": [\n"
        "    {\n"
        "      \"hwnd\": 65552,\n"
        "      \"pid\": 12,\n"
        "      \"process_path\": \"C:\\\\a.exe\",\n"
        "      \"process\": \"a.exe\",\n"
        "      \"title\": \"T\\t1\",\n"
        "      \"restore\": \"normal\"\n"
        "    }\n"
        "  ],\n"
        "  \"frozen\": [],\n"
        "  \"muted\": [\n"
        "    {\n"
        "      \"pid\": 12,\n"
        "      \"created_at\": 34,\n"
        "      \"path\": \"p\"\n"
        "    }\n"
        "  ],\n"
        "  \"efficiency\": [],\n"
        "  \"enhanced\": false\n"
        "}";
    EXPECT_EQ(serialize_snapshot(s), expected);
}

// Adds origin lists that include a pid among its own origins, several origins, and an empty list.
Snapshot with_origins(Snapshot s) {
    s.frozen_origins = {OriginRecord{4242, {4242}}, OriginRecord{4300, {4242, 77}}, OriginRecord{4301, {}}};
    s.efficiency_origins = {OriginRecord{99, {4242}}};
    return s;
}

// Adds windows with a negative handle and both values of each flag.
Snapshot with_windows_on_their_way(Snapshot s) {
    s.on_their_way = {WindowOnItsWay{0x1234, 4242, false, 1, true}, WindowOnItsWay{-5, 7, true, 2, false}};
    return s;
}

// Serializing then parsing must give an equal snapshot, including the optional sections added by
// the two helpers.
TEST(RecoveryFileWriter, RoundTripsEveryField) {
    for (const Snapshot& s : {sample_snapshot(), with_origins(sample_snapshot()),
                              with_windows_on_their_way(with_origins(sample_snapshot()))}) {
        auto back = parse_snapshot(serialize_snapshot(s));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, s);
    }
}

// The origins follow every key an earlier version knows, and are written
// only when there are some: the rest of the file reads as it always did.
TEST(RecoveryFileWriter, WritesOriginsAfterTheKnownKeysOnlyWhenThereAreSome) {
    // With no origins the text has no "origins" anywhere. Adding one must append frozen_origins
    // after the last known key while every byte before it stays as it was. The empty
    // efficiency_origins list is not written at all.
    Snapshot s;
    s.frozen = {ProcRecord{12, 34}};
    const std::string plain = serialize_snapshot(s);
    EXPECT_EQ(plain.find("origins"), std::string::npos) << plain;

    s.frozen_origins = {OriginRecord{12, {12, 5}}};
    const std::string text = serialize_snapshot(s);
    const std::string tail =
        ",\n"
        "  \"frozen_origins\": [\n"
        "    {\n"
        "      \"pid\": 12,\n"
        "      \"origins\": [\n"
        "        12,\n"
        "        5\n"
        "      ]\n"
        "    }\n"
        "  ]\n"
        "}";
    // Dropping the last two characters removes the closing "\n}", so the expected text is the old
    // body followed by the new section.
    EXPECT_EQ(text, plain.substr(0, plain.size() - 2) + tail);
}

// The windows with commands still on their way come last, only when there
// are some: an earlier version skips them and reads the rest as ever.
TEST(RecoveryFileWriter, WritesWindowsOnTheirWayLastOnlyWhenThereAreSome) {
    // on_their_way goes after the origins. A text without it parses to an empty list. A record
    // lacking `changes` and `seen_visible` reads them as 0 and false, but a record lacking `shows`
    // is refused.
    Snapshot s = with_origins(sample_snapshot());
    const std::string plain = serialize_snapshot(s);
    EXPECT_EQ(plain.find("on_their_way"), std::string::npos) << plain;

    s.on_their_way = {WindowOnItsWay{9, 12, true, 2, false}};
    const std::string text = serialize_snapshot(s);
    const std::string tail =
        ",\n"
        "  \"on_their_way\": [\n"
        "    {\n"
        "      \"hwnd\": 9,\n"
        "      \"pid\": 12,\n"
        "      \"shows\": true,\n"
        "      \"changes\": 2,\n"
        "      \"seen_visible\": false\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(text, plain.substr(0, plain.size() - 2) + tail);

    // Read without the key, as a file of an earlier version is.
    auto earlier = parse_snapshot(plain);
    ASSERT_TRUE(earlier) << earlier.error().text();
    EXPECT_TRUE(earlier->on_their_way.empty());
    // A window named without its counts reads with none to come.
    auto bare = parse_snapshot(R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,)"
                               R"("on_their_way":[{"hwnd":3,"pid":4,"shows":false}]})");
    ASSERT_TRUE(bare) << bare.error().text();
    EXPECT_EQ(bare->on_their_way, (std::vector<WindowOnItsWay>{{3, 4, false, 0, false}}));
    EXPECT_FALSE(parse_snapshot(R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,)"
                                R"("on_their_way":[{"hwnd":3,"pid":4}]})"))
        << "what the window will show is required";
}

// Each of the five modes must round-trip through its name. Near misses differing in case, leading
// space, suffix or being empty are refused.
TEST(RestoreModeNames, OnlyExactLowerCaseNames) {
    for (RestoreMode mode : {RestoreMode::Show, RestoreMode::Normal, RestoreMode::Maximized, RestoreMode::Minimized,
                             RestoreMode::Skip}) {
        EXPECT_EQ(restore_mode_from_name(restore_mode_name(mode)), mode);
    }
    EXPECT_EQ(restore_mode_name(RestoreMode::Maximized), "maximized");
    for (std::string_view bad : {"Show", "SKIP", " show", "shown", ""}) {
        EXPECT_FALSE(restore_mode_from_name(bad)) << bad;
    }
}

// A minimal valid file with one hidden window whose record is `target`.
std::string file_with_target(std::string_view target) {
    // The other required keys are present, so only the target record decides whether the file is
    // accepted.
    return std::string(R"({"schema":1,"boot_time_ms":5,"hidden":[)") + std::string(target) +
           R"(],"frozen":[],"muted":[],"enhanced":false})";
}

// A file text and the single hidden target it must read as.
struct AcceptCase {
    const char* name;
    std::string text;
    Target expected;
};

// Missing optional fields take empty strings and Show. The array form follows key order: hwnd,
// pid, process_path, process, title, restore. Short arrays keep the defaults, but must still reach
// pid, as the refusal of [1] below shows. A restore mode may also be written as a one-key map with
// a null value, and unknown keys are skipped whatever their value. The lowest signed 64-bit handle
// and the highest 32-bit pid are accepted.
TEST(RecoveryFileReader, TargetForms) {
    const AcceptCase cases[] = {
        {"missing optional fields take their defaults", file_with_target(R"({"hwnd":1,"pid":2})"),
         Target{1, 2, "", "", "", RestoreMode::Show}},
        {"array form in key order", file_with_target(R"([3,4,"C:\\x.exe","x.exe","Title","minimized"])"),
         Target{3, 4, "C:\\x.exe", "x.exe", "Title", RestoreMode::Minimized}},
        {"short array form leaves the rest at defaults", file_with_target(R"([3,4,"p"])"),
         Target{3, 4, "p", "", "", RestoreMode::Show}},
        {"restore as a tagged unit variant", file_with_target(R"({"hwnd":1,"pid":2,"restore":{"normal":null}})"),
         Target{1, 2, "", "", "", RestoreMode::Normal}},
        {"unknown keys are skipped whatever their value",
         file_with_target(R"({"later":{"deep":[null,1.5]},"hwnd":1,"pid":2,"title":"t","later2":null})"),
         Target{1, 2, "", "", "t", RestoreMode::Show}},
        {"hwnd at the limits of signed 64 bits", file_with_target(R"({"hwnd":-9223372036854775808,"pid":4294967295})"),
         Target{INT64_MIN, 4294967295u, "", "", "", RestoreMode::Show}},
    };
    for (const AcceptCase& c : cases) {
        auto s = parse_snapshot(c.text);
        ASSERT_TRUE(s) << c.name << ": " << s.error().text();
        ASSERT_EQ(s->hidden.size(), 1u) << c.name;
        EXPECT_EQ(s->hidden[0], c.expected) << c.name;
    }
}

// Only hidden, frozen, muted and enhanced are required. Schema and boot time read as 0, and
// efficiency and both origin lists as empty. Array records may drop trailing fields: [7] gets
// creation time 0, and [8,9] gets an empty path.
TEST(RecoveryFileReader, SnapshotDefaultsForMissingKeys) {
    auto s = parse_snapshot(R"({"hidden":[],"frozen":[[7]],"muted":[[8,9]],"enhanced":true})");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->schema, 0u);
    EXPECT_EQ(s->boot_time_ms, 0);
    EXPECT_TRUE(s->efficiency.empty());
    EXPECT_EQ(s->frozen, (std::vector<ProcRecord>{{7, 0}}));
    EXPECT_EQ(s->muted, (std::vector<MuteRecord>{{8, 9, ""}}));
    EXPECT_TRUE(s->enhanced);
    EXPECT_TRUE(s->frozen_origins.empty());
    EXPECT_TRUE(s->efficiency_origins.empty());
}

// Origin records read in either form. The object form skips unknown keys in any order, and the
// array form is [pid, origins].
TEST(RecoveryFileReader, OriginForms) {
    auto s = parse_snapshot(
        R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,)"
        R"("frozen_origins":[{"origins":[3,4],"pid":7,"later":1},[8,[]]],"efficiency_origins":[[9,[9]]]})");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->frozen_origins, (std::vector<OriginRecord>{{7, {3, 4}}, {8, {}}}));
    EXPECT_EQ(s->efficiency_origins, (std::vector<OriginRecord>{{9, {9}}}));
}

// A file text and the exact error text the reader must give for it.
struct RejectCase {
    const char* name;
    std::string text;
    std::string error;  // expected error text
};

// None of these texts carries a position. A null never stands in for a default, whether for
// schema, title, efficiency or origins. A tagged restore must hold exactly one key with a null
// value. An array record may be short but not too long. The whole file may not be an array,
// although its records may be.
TEST(RecoveryFileReader, RejectsMalformedFiles) {
    const RejectCase cases[] = {
        {"missing muted", R"({"schema":1,"hidden":[],"frozen":[],"enhanced":false})", "missing field `muted`"},
        {"missing enhanced", R"({"schema":1,"hidden":[],"frozen":[],"muted":[]})", "missing field `enhanced`"},
        {"missing hidden", R"({"frozen":[],"muted":[],"enhanced":false})", "missing field `hidden`"},
        {"target without pid", file_with_target(R"({"hwnd":1,"title":"x"})"), "missing field `pid`"},
        {"array target without pid", file_with_target("[1]"), "invalid length 1, expected struct Target with 6 elements"},
        {"capitalised restore name", file_with_target(R"({"hwnd":1,"pid":2,"restore":"Show"})"),
         "unknown variant `Show`, expected one of `show`, `normal`, `maximized`, `minimized`, `skip`"},
        {"tagged variant with a value", file_with_target(R"({"hwnd":1,"pid":2,"restore":{"normal":1}})"),
         "invalid type: integer `1`, expected unit variant"},
        {"tagged variant with two keys",
         file_with_target(R"({"hwnd":1,"pid":2,"restore":{"normal":null,"skip":null}})"),
         "invalid value: map, expected map with a single key"},
        {"restore as a number", file_with_target(R"({"hwnd":1,"pid":2,"restore":1})"),
         "invalid type: integer `1`, expected enum RestoreMode"},
        {"null title", file_with_target(R"({"hwnd":1,"pid":2,"title":null})"),
         "invalid type: null, expected a string"},
        {"null efficiency", R"({"hidden":[],"frozen":[],"muted":[],"efficiency":null,"enhanced":false})",
         "invalid type: null, expected a sequence"},
        {"null schema", R"({"schema":null,"hidden":[],"frozen":[],"muted":[],"enhanced":false})",
         "invalid type: null, expected u32"},
        {"duplicate key in the file", R"({"hidden":[],"hidden":[],"frozen":[],"muted":[],"enhanced":false})",
         "duplicate field `hidden`"},
        {"duplicate key in a record", file_with_target(R"({"hwnd":1,"pid":2,"pid":3})"), "duplicate field `pid`"},
        {"negative pid", file_with_target(R"({"hwnd":1,"pid":-2})"), "invalid value: integer `-2`, expected u32"},
        {"fractional pid", file_with_target(R"({"hwnd":1,"pid":2.5})"),
         "invalid type: floating point `2.5`, expected u32"},
        {"pid beyond 32 bits", file_with_target(R"({"hwnd":1,"pid":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"hwnd beyond signed 64 bits", file_with_target(R"({"hwnd":9223372036854775808,"pid":1})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"fractional created_at", R"({"hidden":[],"frozen":[{"pid":1,"created_at":1e3}],"muted":[],"enhanced":false})",
         "invalid type: floating point `1000.0`, expected i64"},
        {"array record too long", R"({"hidden":[],"frozen":[[1,2,3]],"muted":[],"enhanced":false})",
         "invalid length 3, expected fewer elements in array"},
        {"whole file as an array", R"([1,[],[],[],[],[],false])", "invalid type: sequence, expected struct Snapshot"},
        {"record as a string", R"({"hidden":[],"frozen":["1"],"muted":[],"enhanced":false})",
         "invalid type: string \"1\", expected struct ProcRecord"},
        {"enhanced as a number", R"({"hidden":[],"frozen":[],"muted":[],"enhanced":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"origin without its list", R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,"frozen_origins":[{"pid":1}]})",
         "missing field `origins`"},
        {"origin without its pid",
         R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,"efficiency_origins":[{"origins":[]}]})",
         "missing field `pid`"},
        {"negative origin",
         R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,"frozen_origins":[{"pid":1,"origins":[-1]}]})",
         "invalid value: integer `-1`, expected u32"},
        {"null origins", R"({"hidden":[],"frozen":[],"muted":[],"enhanced":false,"frozen_origins":null})",
         "invalid type: null, expected a sequence"},
    };
    for (const RejectCase& c : cases) {
        auto s = parse_snapshot(c.text);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().text(), c.error) << c.name;
    }
}

// Each of these texts is refused, "null" as a whole file included; the last case also requires a
// source position on the error.
TEST(RecoveryFileReader, SyntaxErrorsCarryTheirPosition) {
    for (std::string_view text : {"", "{", "{\"hidden\":[]", "{} {}", "null"}) {
        auto s = parse_snapshot(text);
        EXPECT_FALSE(s) << text;
    }
    auto s = parse_snapshot("{\n  \"hidden\": [,]\n}");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().position.has_value());
}

}  // namespace
}  // namespace veilmark
