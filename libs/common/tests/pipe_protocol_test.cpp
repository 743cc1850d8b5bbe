/*
 * Checks the one-line JSON form of the pipe's Command and Response messages. Each variant must
 * serialize to an exact compact text with its tag first and read back as an equal value. The
 * readers must accept members in any order, positional array forms and unknown members. Each
 * refused line must yield an exact error text: syntax and tag errors carry a line and column,
 * field errors carry none. Two helpers fold acceptance and refusal into one string so each table
 * row compares a single value, and a last test pins the reader's nesting limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {
namespace {

// The variant list the reader quotes in every unknown-tag error; it must match the reader's text
// character for character, so adding or reordering a Command variant changes the expected errors
// below.
const std::string kAllCommands =
    "`reload_config`, `get_state`, `get_elevation`, `get_status`, `hide`, `show`, `toggle`, `set_autostart`, "
    "`set_hotkeys`, `release_windows`, `adopt_windows`, `open_settings`, `reset_power_stats`, `quit`";

// Returns the reader's error text, or "accepted as " plus the re-serialized command when the line
// parses, so a row that expected a refusal fails showing what was read instead.
std::string command_error(std::string_view text) {
    auto command = Command::deserialize(text);
    if (command) return "accepted as " + command->serialize();
    return command.error().text();
}

// Same as command_error, for the Response reader.
std::string response_error(std::string_view text) {
    auto response = Response::deserialize(text);
    if (response) return "accepted as " + response->serialize();
    return response.error().text();
}

// Each row is checked both ways: the writer's exact text, and the reader turning that text back
// into an equal value. Release and adopt always write their "hwnds" list, even when empty, and the
// adopt row spans the full signed 64-bit range.
TEST(PipeProtocol, WritesEveryMessageCompactlyWithTheTagFirst) {
    struct Case {
        Command command;
        const char* line;
    };
    const Case commands[] = {
        {Command::ReloadConfig{}, R"({"cmd":"reload_config"})"},
        {Command::GetState{}, R"({"cmd":"get_state"})"},
        {Command::GetElevation{}, R"({"cmd":"get_elevation"})"},
        {Command::GetStatus{}, R"({"cmd":"get_status"})"},
        {Command::Hide{}, R"({"cmd":"hide"})"},
        {Command::Show{}, R"({"cmd":"show"})"},
        {Command::Toggle{}, R"({"cmd":"toggle"})"},
        {Command::SetAutostart{true, false}, R"({"cmd":"set_autostart","enabled":true,"admin":false})"},
        {Command::SetHotkeys{false}, R"({"cmd":"set_hotkeys","enabled":false})"},
        {Command::ReleaseWindows{}, R"({"cmd":"release_windows","hwnds":[]})"},
        {Command::AdoptWindows{{-1, 65810, INT64_MIN, INT64_MAX}},
         R"({"cmd":"adopt_windows","hwnds":[-1,65810,-9223372036854775808,9223372036854775807]})"},
        {Command::OpenSettings{}, R"({"cmd":"open_settings"})"},
        {Command::ResetPowerStats{}, R"({"cmd":"reset_power_stats"})"},
        {Command::Quit{}, R"({"cmd":"quit"})"},
    };
    for (const Case& c : commands) {
        EXPECT_EQ(c.command.serialize(), c.line);
        // Streaming the line names the failing row in the test output.
        EXPECT_EQ(Command::deserialize(c.line), c.command) << c.line;
    }

    struct ResponseCase {
        Response response;
        const char* line;
    };
    const ResponseCase responses[] = {
        {Response::Ok{}, R"({"type":"ok"})"},
        {Response::State{true}, R"({"type":"state","hidden":true})"},
        {Response::Elevated{false}, R"({"type":"elevated","elevated":false})"},
        {Response::Status{false, true, true, false},
         R"({"type":"status","hidden":false,"elevated":true,"monitoring":true,"auto_hide_enabled":false})"},
        {Response::error("核心\"退出\"\n第二行\t\x01/"),
         "{\"type\":\"error\",\"message\":\"核心\\\"退出\\\"\\n第二行\\t\\u0001/\"}"},
    };
    for (const ResponseCase& c : responses) {
        EXPECT_EQ(c.response.serialize(), c.line);
        EXPECT_EQ(Response::deserialize(c.line), c.response) << c.line;
    }
}

// Members may come in any order, and unknown members of any shape are skipped, even a known name
// such as "enabled" on a command that has no such field. Whitespace around the object is allowed.
// The array form takes the tag first and the fields in order; extra elements after a field-less
// variant such as quit are ignored.
TEST(PipeProtocol, ReadsMembersInAnyOrderAndIgnoresUnknownOnes) {
    struct Case {
        const char* line;
        Command expected;
    };
    const Case cases[] = {
        {R"({"enabled":true,"cmd":"set_hotkeys"})", Command::SetHotkeys{true}},
        {R"({"admin":true,"x":null,"cmd":"set_autostart","enabled":false})", Command::SetAutostart{false, true}},
        {R"({"cmd":"reload_config","enabled":7,"other":[[1,{"a":[]}],{"b":{}}]})", Command::ReloadConfig{}},
        {R"({"cmd":"release_windows","hwnds":[-1,65810,-1]})", Command::ReleaseWindows{{-1, 65810, -1}}},
        {" \t{ \"cmd\" : \"quit\" }\r\n ", Command::Quit{}},
        {R"(["set_autostart",true,false])", Command::SetAutostart{true, false}},
        {R"(["adopt_windows",[3]])", Command::AdoptWindows{{3}}},
        {R"(["quit",1,2])", Command::Quit{}},
    };
    for (const Case& c : cases) EXPECT_EQ(Command::deserialize(c.line), c.expected) << c.line;
}

// The column counts characters consumed before the failure. For {"cmd":"nope", the tag string ends
// at character 13, so the unknown variant is reported there, before the trailing comma or text is
// looked at. For a duplicate "cmd" the column is 19: 14 characters for the first member and comma
// plus 5 for the repeated key. Array forms differ by variant: ["set_hotkeys",true,false] is
// refused for length, while ["quit",1,2] is accepted.
TEST(PipeProtocol, CommandErrorsCarryTheReadersTexts) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        // Syntax, positioned.
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"cmd":"quit",)", "EOF while parsing a value at line 1 column 14"},
        {R"({"cmd":"quit")", "EOF while parsing an object at line 1 column 13"},
        {R"({"cmd":tru})", "expected ident at line 1 column 11"},
        {R"({"cmd":"qu\it"})", "invalid escape at line 1 column 12"},
        {R"({"x":[1,2,"cmd":"nope"})", "expected `,` or `]` at line 1 column 16"},
        {R"({"cmd":"quit"}{"cmd":"quit"})", "trailing characters at line 1 column 15"},
        // The tag is judged as soon as it is read, before anything after it.
        {R"({"cmd":"nope",)", "unknown variant `nope`, expected one of " + kAllCommands + " at line 1 column 13"},
        {R"({"cmd":"Quit"})", "unknown variant `Quit`, expected one of " + kAllCommands + " at line 1 column 13"},
        {R"({"cmd":"nope"} trailing)", "unknown variant `nope`, expected one of " + kAllCommands + " at line 1 column 13"},
        {R"({"cmd":12x)", "invalid type: integer `12`, expected variant identifier at line 1 column 9"},
        {R"({"cmd":[)", "invalid type: sequence, expected variant identifier at line 1 column 8"},
        {R"({"cmd":{"a":1}})", "invalid type: map, expected variant identifier at line 1 column 8"},
        {R"({"cmd":null})", "invalid type: null, expected variant identifier at line 1 column 11"},
        {R"({"cmd":"quit","cmd":"quit"})", "duplicate field `cmd` at line 1 column 19"},
        {R"({"cmd":"quit","cmd")", "duplicate field `cmd` at line 1 column 19"},
        {R"({"enabled":true})", "missing field `cmd` at line 1 column 16"},
        {"{}", "missing field `cmd` at line 1 column 2"},
        {"[]", "missing field `cmd` at line 1 column 2"},
        {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Command at line 1 column 1"},
        {R"("quit")", R"(invalid type: string "quit", expected internally tagged enum Command at line 1 column 6)"},
        // Fields: no position, and before any trailing text.
        {R"({"cmd":"set_hotkeys"})", "missing field `enabled`"},
        {R"({"cmd":"set_hotkeys"} x)", "missing field `enabled`"},
        {R"({"cmd":"set_autostart","enabled":true})", "missing field `admin`"},
        {R"({"cmd":"set_hotkeys","enabled":true,"enabled":false})", "duplicate field `enabled`"},
        {R"({"cmd":"set_autostart","enabled":1,"admin":false})", "invalid type: integer `1`, expected a boolean"},
        {R"({"cmd":"set_hotkeys","enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"cmd":"set_hotkeys","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"cmd":"release_windows","hwnds":null})", "invalid type: null, expected a sequence"},
        {R"({"cmd":"release_windows","hwnds":[1.0]})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"cmd":"release_windows","hwnds":[1e3]})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"cmd":"adopt_windows","hwnds":[18446744073709551615]})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {R"(["set_autostart",true])", "invalid length 1, expected struct variant Command::SetAutostart with 2 elements"},
        {R"(["set_autostart",1])", "invalid type: integer `1`, expected a boolean"},
        {R"(["set_hotkeys"])", "invalid length 0, expected struct variant Command::SetHotkeys with 1 element"},
        {R"(["release_windows"])", "invalid length 0, expected struct variant Command::ReleaseWindows with 1 element"},
        {R"(["adopt_windows"])", "invalid length 0, expected struct variant Command::AdoptWindows with 1 element"},
        {R"(["set_hotkeys",true,false])", "invalid length 2, expected 1 element in sequence"},
        {R"(["set_autostart",true,false,1])", "invalid length 3, expected 2 elements in sequence"},
    };
    // A mismatch prints the offending line next to both texts.
    for (const Case& c : cases) EXPECT_EQ(command_error(c.line), c.error) << c.line;
}

// The Response reader follows the same rules with "type" as its tag. A Command line is refused for
// the missing tag once its object closes, at column 14.
TEST(PipeProtocol, ResponseErrorsCarryTheReadersTexts) {
    struct Case {
        const char* line;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"type":"error","message":null})", "invalid type: null, expected a string"},
        {R"({"type":"Ok"})", "unknown variant `Ok`, expected one of `ok`, `state`, `elevated`, `status`, `error` "
                             "at line 1 column 12"},
        {R"({"type":"status","hidden":false,"elevated":true,"monitoring":true})", "missing field `auto_hide_enabled`"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Response at line 1 column 4"},
        {R"(["state"])", "invalid length 0, expected struct variant Response::State with 1 element"},
        {R"(["elevated"])", "invalid length 0, expected struct variant Response::Elevated with 1 element"},
        {R"(["status",true])", "invalid length 1, expected struct variant Response::Status with 4 elements"},
        {R"(["error"])", "invalid length 0, expected struct variant Response::Error with 1 element"},
        {R"({"cmd":"quit"})", "missing field `type` at line 1 column 14"},
    };
    for (const Case& c : cases) EXPECT_EQ(response_error(c.line), c.error) << c.line;
}

// 127 levels of nesting are read; the 128th is refused, also inside a member
// the variant ignores.
TEST(PipeProtocol, NestingStopsAtTheReadersLimit) {
    // Builds an outer object holding levels-1 nested empty arrays, so the deepest point is
    // `levels` deep. For 127 that is the object plus 126 arrays.
    auto nested = [](int levels) {
        return R"({"cmd":"reload_config","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // Accepted even though ReloadConfig never reads "x": skipped members still count toward the
    // depth.
    EXPECT_EQ(Command::deserialize(nested(127)), Command(Command::ReloadConfig{}));
    const auto refused = Command::deserialize(nested(128));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
    // Only the presence of a position is required here, not its exact column.
    ASSERT_TRUE(refused.error().position.has_value());
}

}  // namespace
}  // namespace veilmark
