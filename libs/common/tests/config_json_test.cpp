/*
 * Tests the JSON form of the configuration on its own, without the loader's migration or
 * normalisation. The local reader parses text, keeps the last of any repeated key, strips nulls
 * and then deserialises, so every test sees exactly what that pipeline yields. The tests compare
 * written text with stored fixtures byte for byte. They also check key-missing values and the
 * exact wording of reading errors, and they test case-sensitive keys, records given as arrays by
 * position, and which legacy or absent values writing leaves out. read_error reduces any outcome
 * to one string so that many cases can share a single EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <string>

#include "config_test_files.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark {
namespace {

// The reading steps of a stored document, without migration or normalisation.
std::expected<Config, json::Error> read_config_text(std::string_view text) {
    // A syntax error stops here; its error passes through unchanged, so callers see the parser's
    // own text.
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    // Duplicates must be settled before nulls are stripped. For "app_version":"1" followed by
    // "app_version":null, the null wins and then removes the key, so the field reads as its
    // key-missing value "" rather than "1".
    json::keep_last_duplicates(*value);
    // After stripping, a null member counts as a missing key, so it takes the key-missing value
    // and is not a type error.
    json::strip_nulls(*value);
    return deserialize_config(*value);
}

// Folding acceptance into the fixed text "<accepted>" lets a document that was wrongly accepted
// show up as a string mismatch instead of reaching error() on a value.
std::string read_error(std::string_view text) {
    auto config = read_config_text(text);
    return config ? std::string("<accepted>") : config.error().text();
}

TEST(ConfigJson, DefaultConfigIsWrittenByteForByte) {
    // An empty expected text would make the byte comparison meaningless, so the test stops at
    // once.
    const std::string expected = test_files::fixture_bytes("default_config.json");
    ASSERT_FALSE(expected.empty());
    auto text = serialize_config(Config::section_default());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
    // The written text must end at its last brace, with no trailing newline.
    EXPECT_NE(text->back(), '\n');

    // Reading the fixture back checks that the fixed text and the in-memory default agree in both
    // directions.
    auto back = read_config_text(expected);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // The legacy key is never written, so it reads back at its key-missing
    // value until the loader's migration clears it.
    EXPECT_TRUE(back->setting.click_to_hide);
    // Clearing the legacy flag by hand matches the loader's migration, so the comparison covers
    // only what really round-trips.
    back->setting.click_to_hide = false;
    EXPECT_EQ(*back, Config::section_default());
}

// A default-constructed configuration, wherever it serves as a fallback, is
// the fresh one: default whitelist present, every word in its allowed set.
TEST(ConfigJson, DefaultConstructedConfigurationIsTheFreshOne) {
    const std::string expected = test_files::fixture_bytes("default_config.json");
    ASSERT_FALSE(expected.empty());
    // Each case carries a name so that a failure shows which default-constructed object differs.
    const struct {
        const char* name;
        Config config;
    } cases[] = {{"Config{}", Config{}}, {"LoadReport{}.config", LoadReport{}.config}};
    // Both a bare Config and the config inside an empty LoadReport must serialise to the default
    // fixture, so either works as a fallback.
    for (const auto& c : cases) {
        auto text = serialize_config(c.config);
        ASSERT_TRUE(text.has_value()) << c.name;
        EXPECT_EQ(*text, expected) << c.name;
    }
}

// The full fixture reaches the edges of each field: INT64_MAX in history, the largest u32 pid, a
// negative hwnd, an absent regex beside an empty one, escaped control characters and a non-ASCII
// path. Writing it back must give the same bytes, so non-empty legacy lists and set regexes are
// written out.
TEST(ConfigJson, FullFixtureRoundTripsExactly) {
    const std::string expected = test_files::fixture_bytes("full_config.json");
    auto config = read_config_text(expected);
    ASSERT_TRUE(config.has_value()) << config.error().text();

    EXPECT_EQ(config->history, (std::vector<std::int64_t>{-1, INT64_MAX}));
    EXPECT_EQ(config->frozen_pids, (std::vector<std::uint32_t>{4294967295u}));
    EXPECT_EQ(config->relvio.analytics, std::optional<bool>(true));
    ASSERT_EQ(config->window_rules.size(), 2u);
    EXPECT_EQ(config->window_rules[0].hwnd, -1);
    // An absent regex and an empty regex are kept apart: the first reads as nullopt, the second as
    // "".
    EXPECT_FALSE(config->window_rules[0].regex.has_value());
    EXPECT_EQ(config->window_rules[1].regex, std::optional<std::string>(""));
    EXPECT_EQ(config->window_rules[1].title, "Tab\there \"quoted\" \x1f/slash");
    EXPECT_EQ(config->process_rules.at(0).regex, std::optional<std::string>("(?i)^chrome\\.exe$"));
    ASSERT_TRUE(config->whitelist.has_value());
    EXPECT_EQ(config->whitelist->at(1).path, "D:\\Games\\游戏.exe");
    ASSERT_EQ(config->hide_binding.size(), 1u);
    EXPECT_FALSE(config->hide_binding[0].visible);

    auto written = serialize_config(*config);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, expected);
}

TEST(ConfigJson, MissingSectionAndEmptySectionGiveDifferentDefaults) {
    // With no "setting" key the whole section takes Setting::section_default(), for example the
    // middle button on with 2 clicks and tray left "toggle".
    auto whole = read_config_text("{}");
    ASSERT_TRUE(whole.has_value());
    Config expected = Config::section_default();
    // The reader leaves the whitelist absent when its key is missing. The loader tests show that
    // the loader later supplies the default list.
    expected.whitelist.reset();  // absent until the loader fills it in
    EXPECT_EQ(*whole, expected);
    EXPECT_TRUE(whole->setting.mouse.middle.enabled);
    EXPECT_EQ(whole->setting.mouse.middle.clicks, 2);
    EXPECT_EQ(whole->setting.tray_clicks.left, "toggle");
    EXPECT_FALSE(whole->setting.click_to_hide);

    // An empty "setting" object gives each field its own key-missing value instead, so
    // click_to_hide becomes true and tray left becomes "". This is how a present-but-empty section
    // differs from a missing one.
    auto empty = read_config_text(R"({"setting":{}})");
    ASSERT_TRUE(empty.has_value());
    const Setting& s = empty->setting;
    EXPECT_TRUE(s.click_to_hide);
    EXPECT_EQ(s.tray_clicks.left, "");
    EXPECT_EQ(s.tray_clicks.double_, "settings");
    EXPECT_EQ(s.tray_clicks.right, "menu");
    EXPECT_EQ(s.power_scope, "");
    EXPECT_EQ(s.efficiency_scope, "");
    // With an empty mouse object, every button reads as disabled with clicks 1.
    for (const MouseButton* b : {&s.mouse.left, &s.mouse.middle, &s.mouse.right, &s.mouse.side1, &s.mouse.side2}) {
        EXPECT_FALSE(b->enabled);
        EXPECT_EQ(b->clicks, 1);
    }
    EXPECT_EQ(s.mouse.multi_click_ms, 350u);
    EXPECT_TRUE(s.mouse.allow_click_restore);
    EXPECT_EQ(s.auto_hide_time, 5u);
    EXPECT_EQ(s.log_retention_days, 7u);
    EXPECT_EQ(s.log_level, "warn");
    EXPECT_EQ(s.language, "auto");
}

TEST(ConfigJson, KeyMissingValuesOfRecords) {
    // Each record given as {} must equal its default-constructed type, so key-missing values and
    // C++ defaults are the same.
    auto config = read_config_text(
        R"({"window_rules":[{}],"process_rules":[{}],"whitelist":[{}],"hide_binding":[{}],)"
        R"("notifications":{},"relvio":{},"hotkey":{}})");
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(config->window_rules.at(0), WindowRule{});
    EXPECT_EQ(config->window_rules[0].title, "无标题窗口");
    EXPECT_TRUE(config->process_rules.at(0).include_untitled);
    EXPECT_TRUE(config->whitelist->at(0).by_name);
    EXPECT_TRUE(config->hide_binding.at(0).visible);
    EXPECT_EQ(config->hide_binding[0].title, "无标题窗口");
    EXPECT_EQ(config->notifications, Notifications{});
    EXPECT_TRUE(config->notifications.on_recovery_mismatch);
    EXPECT_FALSE(config->relvio.analytics.has_value());
    EXPECT_EQ(config->hotkey.hide_hotkey, "Ctrl+Q");
    EXPECT_EQ(config->hotkey.close_hotkey, "Win+Esc");

    // An empty whitelist array stays present but empty. It is not treated like a missing key.
    auto empty_whitelist = read_config_text(R"({"whitelist":[]})");
    ASSERT_TRUE(empty_whitelist.has_value());
    ASSERT_TRUE(empty_whitelist->whitelist.has_value());
    EXPECT_TRUE(empty_whitelist->whitelist->empty());
    // A null whitelist is stripped before deserialising, so it reads as absent, the same as a
    // missing key.
    EXPECT_FALSE(read_config_text(R"({"whitelist":null})")->whitelist.has_value());
}

TEST(ConfigJson, ReadingErrorsNameWhatWasFoundAndWanted) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Each expected text names the JSON type found and the Rust-style type wanted. A float is
    // rejected for an integer field even when it is whole (5e0 shows as `5.0`). 256 is one past
    // u8, and 9223372036854775808 is one past INT64_MAX.
    const Case cases[] = {
        {R"({"setting":{"auto_hide_time":5.0}})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"setting":{"auto_hide_time":5e0}})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"setting":{"auto_hide_time":1.5}})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"setting":{"mouse":{"left":{"clicks":256}}}})", "invalid value: integer `256`, expected u8"},
        {R"({"window_rules":[{"PID":-1}]})", "invalid value: integer `-1`, expected u32"},
        {R"({"window_rules":[{"hwnd":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"hotkey":"Ctrl+Q"})", R"(invalid type: string "Ctrl+Q", expected struct Hotkey)"},
        {R"({"hotkey":5})", "invalid type: integer `5`, expected struct Hotkey"},
        {R"({"setting":{"tray_enabled":"true"}})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"whitelist":5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"process_rules":[{"regex":5}]})", "invalid type: integer `5`, expected a string"},
        {R"({"relvio":{"analytics":"yes"}})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"history":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"frozen_pids":[-3]})", "invalid value: integer `-3`, expected u32"},
        {"5", "invalid type: integer `5`, expected struct Config"},
        {"\"x\"", R"(invalid type: string "x", expected struct Config)"},
        {"true", "invalid type: boolean `true`, expected struct Config"},
    };
    // Streaming the JSON on failure shows which case broke.
    for (const Case& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;

    // The same hwnd field accepts -1, so only the i64 range limits it and sign does not.
    EXPECT_EQ(read_config_text(R"({"window_rules":[{"hwnd":-1}]})")->window_rules.at(0).hwnd, -1);
}

TEST(ConfigJson, KeysAreCaseSensitive) {
    // Keys whose case differs are unknown and are skipped. "Setting" therefore leaves the section
    // missing, so hide_current keeps its section default, and the rule keeps PID 0 and its default
    // title.
    auto config = read_config_text(R"({"window_rules":[{"pid":5,"Title":"x"}],"Setting":{"hide_current":false}})");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->window_rules.at(0).PID, 0u);
    EXPECT_EQ(config->window_rules[0].title, "无标题窗口");
    EXPECT_TRUE(config->setting.hide_current);
}

TEST(ConfigJson, LaterOfTwoEqualKeysWins) {
    // The repeat of hide_current gives true. The app_version pair shows a later null still
    // removing the key.
    auto config = read_config_text(R"({"setting":{"hide_current":false,"hide_current":true},"app_version":"1","app_version":null})");
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->setting.hide_current);
    EXPECT_EQ(config->app_version, "");
}

TEST(ConfigJson, RecordsMayComeAsArraysByPosition) {
    // 36 positions; legacy keys keep theirs: click_to_hide is the 6th and
    // freeze_whole_tree the 18th.
    std::string setting = "[false,true,true,true,false,false,true,false,false,"
                          R"(["menu","none","toggle"],["","freeze","",""],false,true,true,"tree",true,"image",true,)"
                          R"(true,true,[[true,3,"Ctrl"]],true,true,true,true,60,true,true,true,true,true,false,)"
                          R"(30,"debug",true,"en"])";
    // Counting positions from 1: 2 is hide_current, 6 is click_to_hide, 10 is the tray-click
    // array, 11 is the badge array, 15 is power_scope, 18 is freeze_whole_tree, 19 is
    // efficiency_scope and 22 is the mouse array. 33 is log_retention_days, 34 is log_level and 36
    // is language.
    auto config = read_config_text(R"({"setting":)" + setting + "}");
    ASSERT_TRUE(config.has_value()) << config.error().text();
    const Setting& s = config->setting;
    EXPECT_FALSE(s.mute_after_hide);
    EXPECT_FALSE(s.click_to_hide);
    EXPECT_TRUE(s.hide_icon_after_hide);
    EXPECT_EQ(s.tray_clicks.left, "menu");
    EXPECT_EQ(s.tray_badges.green, "freeze");
    EXPECT_EQ(s.power_scope, "tree");
    EXPECT_EQ(s.efficiency_scope, "image");
    EXPECT_TRUE(s.freeze_whole_tree);
    EXPECT_TRUE(s.mouse.left.enabled);
    EXPECT_EQ(s.mouse.left.clicks, 3);
    EXPECT_EQ(s.mouse.left.modifiers, "Ctrl");
    // The mouse array holds only the left button, so the later buttons and multi_click_ms take the
    // key-missing values of the mouse record.
    EXPECT_FALSE(s.mouse.middle.enabled);  // short array: key-missing values
    EXPECT_EQ(s.mouse.multi_click_ms, 350u);
    EXPECT_EQ(s.auto_hide_time, 60u);
    EXPECT_EQ(s.log_retention_days, 30u);
    EXPECT_EQ(s.log_level, "debug");
    EXPECT_EQ(s.language, "en");

    // Five positions fill the first five fields. The rest, including click_to_hide at position 6,
    // take key-missing values.
    auto short_form = read_config_text(R"({"setting":[false,false,false,false,false]})");
    ASSERT_TRUE(short_form.has_value());
    EXPECT_FALSE(short_form->setting.hide_current);
    EXPECT_TRUE(short_form->setting.click_to_hide);  // key-missing value
    EXPECT_TRUE(short_form->setting.mute_after_hide == false);

    std::string too_long = setting;
    // Adds a 37th element just before the closing bracket. One more than the 36 fields gives the
    // length error.
    too_long.insert(too_long.size() - 1, ",1");
    EXPECT_EQ(read_error(R"({"setting":)" + too_long + "}"), "invalid length 37, expected fewer elements in array");

    // A root array fills Config by position as well. Here position 1 is version, and the missing
    // setting position takes the section default.
    auto root_array = read_config_text(R"(["v9","1.0"])");
    ASSERT_TRUE(root_array.has_value());
    EXPECT_EQ(root_array->version, "v9");
    EXPECT_EQ(root_array->setting, Setting::section_default());
}

TEST(ConfigJson, NullFieldHelpersWithoutStripping) {
    // These helpers are called without null stripping, so each record decides for itself how to
    // treat null.
    auto value = json::parse(R"({"title":null,"hwnd":null,"process":null,"PID":null,"path":null,"regex":null})");
    ASSERT_TRUE(value.has_value());
    // A window rule takes null in every field and falls back to the rule's defaults.
    auto rule = deserialize_window_rule(*value);
    ASSERT_TRUE(rule.has_value()) << rule.error().text();
    EXPECT_EQ(*rule, WindowRule{});

    // A Setting boolean does not take null; it reports a type error naming null.
    auto setting = deserialize_setting(*json::parse(R"({"mute_after_hide":null})"));
    ASSERT_FALSE(setting.has_value());
    EXPECT_EQ(setting.error().text(), "invalid type: null, expected a boolean");

    // The optional analytics flag reads null as nullopt.
    auto relvio = deserialize_relvio_settings(*json::parse(R"({"analytics":null})"));
    ASSERT_TRUE(relvio.has_value());
    EXPECT_FALSE(relvio->analytics.has_value());
}

TEST(ConfigJson, WrittenFormLeavesOutLegacyAndAbsentValues) {
    Config config = Config::section_default();
    // The legacy booleans are set to true so the test can show that even true values are not
    // written.
    config.setting.click_to_hide = true;
    config.setting.freeze_whole_tree = true;
    config.setting.middle_button_hide = true;
    config.setting.side_button1_hide = true;
    config.setting.side_button2_hide = true;
    config.whitelist.reset();
    config.relvio.analytics = false;
    WindowRule rule;
    rule.title = "a\x01";
    config.window_rules.push_back(rule);

    // history, frozen_pids and hide_binding are empty and the rule's regex is unset, so the
    // absence of those keys here shows they are omitted when empty or absent.
    const std::string text = *serialize_config(config);
    for (const char* legacy :
         {"click_to_hide", "freeze_whole_tree", "middle_button_hide", "side_button1_hide", "side_button2_hide",
          "history", "frozen_pids", "hide_binding", "regex"}) {
        EXPECT_EQ(text.find(legacy), std::string::npos) << legacy;
    }
    // An absent whitelist is written as an explicit null as the last member, at two-space
    // indentation.
    EXPECT_NE(text.find("  \"whitelist\": null\n}"), std::string::npos);
    EXPECT_NE(text.find("\"analytics\": false,"), std::string::npos);
    EXPECT_NE(text.find("\"title\": \"a\\u0001\","), std::string::npos);

    // Absent whitelist reads back absent; every other value survives.
    auto back = read_config_text(text);
    ASSERT_TRUE(back.has_value());
    Config expected = config;
    // The legacy keys were not written, so each reads back at its key-missing value: click_to_hide
    // true, the others false.
    expected.setting.click_to_hide = true;  // key-missing value of a legacy key
    expected.setting.freeze_whole_tree = false;
    expected.setting.middle_button_hide = false;
    expected.setting.side_button1_hide = false;
    expected.setting.side_button2_hide = false;
    EXPECT_EQ(*back, expected);
}

TEST(ConfigJson, SingleRecordsWriteInTheirKeyOrder) {
    WindowInfo info;
    info.title = "记事本";
    info.hwnd = -2;
    info.PID = 7;
    // The compact writer keeps each record's fixed key order with no spaces. Unset string fields
    // are written as "" and visible defaults to true.
    EXPECT_EQ(json::write_compact(window_info_to_json(info)),
              R"({"title":"记事本","hwnd":-2,"process":"","PID":7,"path":"","visible":true})");
    WindowRule rule;
    rule.regex = "x";
    // A window rule writes regex only when it is set, between path and the two include flags.
    EXPECT_EQ(json::write_compact(window_rule_to_json(rule)),
              R"({"title":"无标题窗口","hwnd":0,"process":"","PID":0,"path":"","regex":"x","include_untitled":false,"include_background":false})");
}

}  // namespace
}  // namespace veilmark
