// Loading config.json: outcomes on real files, the repair notes, the schema
// check with its backup, and the migration and normalisation steps.
#include <gtest/gtest.h>

#include <functional>

#include "config_test_files.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_words.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using test_files::fixture_bytes;
using test_files::names_in;
using test_files::read_bytes;
using test_files::write_bytes;

class ConfigFileLoad : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "config.json"; }
    // Paths are rendered through path_text, the same way the expected notes below spell them.
    std::string text(const fs::path& path) const { return path_text(path); }

    // Failure is reported but still returns an empty report, so the rest of the test keeps running
    // on defaults.
    LoadReport load_ok() {
        auto report = load_config_file(file());
        EXPECT_TRUE(report.has_value()) << format_config_error(report.error());
        return report ? std::move(*report) : LoadReport{};
    }

    testing::TempDir dir_;
};

TEST_F(ConfigFileLoad, MissingFileGivesDefaultsAndWritesNothing) {
    // A missing file is a normal load: the full defaults, the whitelist included, with no note.
    LoadReport report = load_ok();
    EXPECT_EQ(report.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(report.config, Config::section_default());
    EXPECT_EQ(report.note, "");
    // Loading a missing file creates nothing, not even a ".bad" or a backup file.
    EXPECT_TRUE(names_in(dir_.path()).empty());
}

TEST_F(ConfigFileLoad, MissingFolderCountsAsMissingFile) {
    // A missing parent folder is handled like a missing file and is not created.
    auto report = load_config_file(dir_.path() / "absent" / "config.json");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, LoadOutcome::Loaded);
    EXPECT_FALSE(fs::exists(dir_.path() / "absent"));
}

TEST_F(ConfigFileLoad, EmptyObjectLoadsExactlyTheDefaults) {
    write_bytes(file(), "{}");
    LoadReport report = load_ok();
    EXPECT_EQ(report.outcome, LoadOutcome::Loaded);
    // Unlike the bare reader, the loader fills in the missing whitelist, so "{}" ends up equal to
    // section_default().
    EXPECT_EQ(report.config, Config::section_default());
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileLoad, NotUtf8IsAnIoErrorAndTheFileStays) {
    const std::string bytes = fixture_bytes("config_load/not_utf8.json");
    write_bytes(file(), bytes);
    // Bytes that are not UTF-8 count as a read failure, not a JSON error. The file is therefore
    // neither moved nor copied.
    auto report = load_config_file(file());
    ASSERT_FALSE(report.has_value());
    ASSERT_TRUE(report.error().is_io());
    EXPECT_EQ(format_config_error(report.error()),
              "配置文件读写错误: stream did not contain valid UTF-8（路径: " + text(file()) + "）");
    EXPECT_EQ(read_bytes(file()), bytes);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileLoad, UnreadableFileIsAnIoErrorAndIsLeftAlone) {
    // A folder at the file's path makes the read fail with an OS error. The error text keeps the
    // system's "(os error N)" and the path.
    fs::create_directories(file() / "inside");  // a folder where the file belongs
    auto report = load_config_file(file());
    ASSERT_FALSE(report.has_value());
    ASSERT_TRUE(report.error().is_io());
    const std::string shown = format_config_error(report.error());
    EXPECT_TRUE(shown.starts_with("配置文件读写错误: ")) << shown;
    EXPECT_TRUE(shown.ends_with("（路径: " + text(file()) + "）")) << shown;
    EXPECT_NE(shown.find("(os error "), std::string::npos) << shown;
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    // Read failures are never set aside as ".bad". Only content that cannot be converted is.
    EXPECT_FALSE(fs::exists(dir_.path() / "config.json.bad"));
}

TEST_F(ConfigFileLoad, PlainReadGivesTheTextOrAnIoError) {
    // This overload takes a path and returns the raw text. A missing file is an io error here,
    // unlike in the loader, where it gives defaults.
    EXPECT_TRUE(read_config_text(file()).error().is_io());  // missing
    write_bytes(file(), fixture_bytes("config_load/not_utf8.json"));
    EXPECT_TRUE(read_config_text(file()).error().is_io());
    write_bytes(file(), "{\"app_version\": \"3.2.0\"}");
    // The text comes back exactly as stored, with no parsing.
    EXPECT_EQ(read_config_text(file()).value(), "{\"app_version\": \"3.2.0\"}");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

// Content that cannot be converted: the file is moved to ".bad" and the note
// carries the parser's or reader's error.
struct BadContent {
    // Fixture name under the config_load fixture folder.
    const char* fixture;
    // Parser or reader error text that must appear in the note.
    const char* error;
};

// Each parameter runs the set-aside test on one fixture with a fresh temporary folder.
class ConfigFileSetAside : public ConfigFileLoad, public ::testing::WithParamInterface<BadContent> {};

TEST_P(ConfigFileSetAside, MovesTheFileToBadWithTheExactNote) {
    const std::string bytes = fixture_bytes(std::string("config_load/") + GetParam().fixture);
    write_bytes(file(), bytes);
    // An older ".bad" is put in place first, to show that setting aside replaces it.
    write_bytes(dir_.path() / "config.json.bad", "an older bad file");

    LoadReport report = load_ok();
    // Content that cannot be converted falls back to the full defaults and does not stop the load.
    EXPECT_EQ(report.outcome, LoadOutcome::Fallback);
    EXPECT_EQ(report.config, Config::section_default());
    const fs::path bad = dir_.path() / "config.json.bad";
    EXPECT_EQ(report.note, std::string("配置文件 JSON 解析错误: ") + GetParam().error + "（原文件已备份为 " +
                               text(bad) + "）");
    // The file is moved, not copied. Its old name is gone, and the ".bad" holds the original bytes
    // instead of the older content.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_bytes(bad), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConfigFileSetAside,
    ::testing::Values(BadContent{"bom.json", "expected value at line 1 column 1"},
                      BadContent{"scalar_root.json", "invalid type: integer `42`, expected struct Config"},
                      BadContent{"null_root.json", "invalid type: null, expected struct Config"},
                      BadContent{"truncated.json", "EOF while parsing an object at line 1 column 36"}),
    [](const auto& info) {
        // The test name is the fixture name up to its first dot, for example "bom" or
        // "scalar_root".
        std::string name = info.param.fixture;
        return name.substr(0, name.find('.'));
    });

TEST_F(ConfigFileLoad, TypeErrorDeepInsideIsSetAside) {
    // A range error deep inside a nested record is handled like a syntax error: the whole file is
    // set aside.
    write_bytes(file(), R"({"setting": {"mouse": {"left": {"clicks": 256}}}})");
    LoadReport report = load_ok();
    EXPECT_EQ(report.outcome, LoadOutcome::Fallback);
    EXPECT_EQ(report.note, "配置文件 JSON 解析错误: invalid value: integer `256`, expected u8（原文件已备份为 " +
                               text(dir_.path() / "config.json.bad") + "）");
}

TEST_F(ConfigFileLoad, FailedSetAsideLeavesTheFileAndSaysSo) {
    write_bytes(file(), "42");
    // A folder with a file inside takes the ".bad" name, so the move cannot succeed.
    write_bytes(dir_.path() / "config.json.bad" / "blocker", "x");  // a folder takes the ".bad" name
    LoadReport report = load_ok();
    EXPECT_EQ(report.outcome, LoadOutcome::Fallback);
    EXPECT_EQ(report.config, Config::section_default());
    const std::string prefix = "配置文件 JSON 解析错误: invalid type: integer `42`, expected struct Config"
                               "（备份原文件失败，随后的保存会将其覆盖: ";
    // The note keeps the conversion error, then warns that the next save will overwrite the file,
    // then gives the system's error.
    EXPECT_TRUE(report.note.starts_with(prefix)) << report.note;
    EXPECT_TRUE(report.note.ends_with(")）")) << report.note;  // the system's text ends "(os error N)"
    // When the move fails, the original file is left as it was.
    EXPECT_EQ(read_bytes(file()), "42");
}

TEST_F(ConfigFileLoad, NewerSchemaIsUsedAndBackedUpFirst) {
    const std::string bytes = fixture_bytes("config_load/newer_schema.json");
    write_bytes(file(), bytes);
    LoadReport report = load_ok();
    // The backup name is the file name followed by the raw version text and ".bak".
    const fs::path backup = dir_.path() / "config.json.v3.0.0.1.bak";
    EXPECT_EQ(report.outcome, LoadOutcome::NewerSchema);
    EXPECT_EQ(report.note,
              "配置来自更高的 schema 版本（v3.0.0.1 > v3.0.0.0），本程序不认识的设置项会在下次保存时丢失，已留底为 " +
                  text(backup));
    // A newer schema is still used as read. Only keys this program reads survive in the config.
    EXPECT_EQ(report.config.version, "v3.0.0.1");
    EXPECT_EQ(report.config.app_version, "3.9.0");
    EXPECT_EQ(report.config.setting.log_level, "info");
    EXPECT_EQ(read_bytes(backup), bytes);
    // The original stays in place and the backup is a byte-for-byte copy.
    EXPECT_EQ(read_bytes(file()), bytes);
}

TEST_F(ConfigFileLoad, NewerSchemaWithFailedBackupStillLoads) {
    write_bytes(file(), R"({"version": "3.1"})");
    // A folder at the backup's name blocks the copy, yet the load still succeeds, with the failure
    // added to the note.
    write_bytes(dir_.path() / "config.json.3.1.bak" / "blocker", "x");
    LoadReport report = load_ok();
    EXPECT_EQ(report.outcome, LoadOutcome::NewerSchema);
    const std::string prefix =
        "配置来自更高的 schema 版本（3.1 > v3.0.0.0），本程序不认识的设置项会在下次保存时丢失，且留底失败: ";
    EXPECT_TRUE(report.note.starts_with(prefix)) << report.note;
    EXPECT_GT(report.note.size(), prefix.size());
}

struct VersionCase {
    const char* version;
    // Expected backup file name, or null when the version is not newer than v3.0.0.0.
    const char* backup;  // null when the file is not newer
};

class ConfigSchemaCheck : public ConfigFileLoad, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ConfigSchemaCheck, BacksUpOnlyNewerVersions) {
    // The document holds only a version string, so every other field keeps its default.
    const std::string document = json::write_compact(json::Value(json::Object{{"version", GetParam().version}}));
    write_bytes(file(), document);
    LoadReport report = load_ok();
    // The version text is kept as written, even when it does not parse.
    EXPECT_EQ(report.config.version, GetParam().version);
    if (GetParam().backup == nullptr) {
        EXPECT_EQ(report.outcome, LoadOutcome::Loaded);
        EXPECT_EQ(report.note, "");
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
    } else {
        EXPECT_EQ(report.outcome, LoadOutcome::NewerSchema);
        const fs::path backup = dir_.path() / path_from_utf8(GetParam().backup);
        EXPECT_EQ(read_bytes(backup), document) << GetParam().backup;
        EXPECT_TRUE(report.note.starts_with(std::string("配置来自更高的 schema 版本（") + GetParam().version +
                                            " > v3.0.0.0）"))
            << report.note;
        EXPECT_TRUE(report.note.ends_with("已留底为 " + text(backup))) << report.note;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ConfigSchemaCheck,
    ::testing::Values(VersionCase{"v3.0.0.1", "config.json.v3.0.0.1.bak"}, VersionCase{"3.1", "config.json.3.1.bak"},
                      VersionCase{"v3.0.0.0.1", "config.json.v3.0.0.0.1.bak"},
                      VersionCase{"v3.0", nullptr}, VersionCase{"V3.0.0.0.0", nullptr},
                      VersionCase{"v2.9.9.9", nullptr}, VersionCase{"v3.0.0.0-beta", nullptr},
                      VersionCase{"", nullptr}, VersionCase{"vvv", nullptr},
                      VersionCase{" v4.0", "config.json._v4.0.bak"},
                      VersionCase{"\u3000v4.0\u3000", "config.json._v4.0_.bak"},
                      VersionCase{"4.0.000000000000000000000000000001234", "config.json.4.0.0000000000000000000000000000.bak"}));

// Surrounding white space is trimmed and any run of "v" or "V" at the start is dropped. Each part
// is an optional "+" followed by digits that must fit u64. Empty parts, inner spaces, signs
// without digits, a "-" and any other suffix all fail.
TEST(ParseSchemaVersion, ReadsDottedNumbers) {
    using V = std::vector<std::uint64_t>;
    const struct {
        const char* text;
        std::optional<V> parts;
    } cases[] = {
        {"v3.0.0.0", V{3, 0, 0, 0}},
        {"3.1", V{3, 1}},
        {"  vV3.2  ", V{3, 2}},
        {"+3.+1", V{3, 1}},
        {"18446744073709551615", V{18446744073709551615ull}},
        {"18446744073709551616", std::nullopt},
        {"v3.0.0.0-beta", std::nullopt},
        {"3..1", std::nullopt},
        {"3.", std::nullopt},
        {"3.-1", std::nullopt},
        {"3.+", std::nullopt},
        {"3. 1", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"vV", std::nullopt},
        {"x3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_schema_version(c.text), c.parts) << '"' << c.text << '"';
}

TEST_F(ConfigFileLoad, LegacyKeysAreCarriedOver) {
    // The fixture uses only legacy keys. Migration must carry them into the current fields and
    // clear the legacy ones.
    write_bytes(file(), fixture_bytes("config_load/legacy_keys.json"));
    LoadReport report = load_ok();
    ASSERT_EQ(report.outcome, LoadOutcome::Loaded);
    const Config& c = report.config;
    EXPECT_EQ(c.version, "v2.5");
    // History, frozen pids and hide bindings are cleared on load.
    EXPECT_TRUE(c.history.empty());
    EXPECT_TRUE(c.frozen_pids.empty());
    EXPECT_TRUE(c.hide_binding.empty());
    ASSERT_EQ(c.window_rules.size(), 2u);
    WindowRule editor;
    editor.title = "Editor";
    editor.hwnd = 4242;
    editor.process = "notepad.exe";
    editor.PID = 77;
    editor.path = "C:\\Windows\\notepad.exe";
    EXPECT_EQ(c.window_rules[0], editor);
    WindowRule calc;
    calc.hwnd = -5;
    calc.process = "calc.exe";
    EXPECT_EQ(c.window_rules[1], calc);
    // A rule with no title gets the same default title as a default-constructed rule.
    EXPECT_EQ(c.window_rules[1].title, "无标题窗口");

    // Each intercept that is on turns on its matching hook. close_intercept stays as read.
    EXPECT_TRUE(c.hotkey.hide_hook);
    EXPECT_TRUE(c.hotkey.hide_intercept);
    EXPECT_TRUE(c.hotkey.close_hook);
    EXPECT_FALSE(c.hotkey.close_intercept);

    const Setting& s = c.setting;
    EXPECT_EQ(s.tray_clicks.left, "toggle");
    EXPECT_EQ(s.power_scope, "tree");
    EXPECT_EQ(s.efficiency_scope, "self");
    EXPECT_FALSE(s.mouse.left.enabled);
    EXPECT_TRUE(s.mouse.middle.enabled);
    EXPECT_EQ(s.mouse.middle.clicks, 1);
    EXPECT_FALSE(s.mouse.side1.enabled);
    EXPECT_TRUE(s.mouse.side2.enabled);
    EXPECT_EQ(s.mouse.multi_click_ms, 400u);
    // Every legacy flag reads false after migration, whatever its stored value, because its effect
    // has moved into the newer fields.
    EXPECT_FALSE(s.click_to_hide);
    EXPECT_FALSE(s.freeze_whole_tree);
    EXPECT_FALSE(s.middle_button_hide);
    EXPECT_FALSE(s.side_button1_hide);
    EXPECT_FALSE(s.side_button2_hide);
    // A whitelist that is missing or null is replaced by the default whitelist.
    EXPECT_EQ(c.whitelist, default_whitelist());
}

TEST_F(ConfigFileLoad, NullsInsideListsAreRemovedBeforeReading) {
    // Nulls inside arrays are removed before reading, so later elements move up one position.
    write_bytes(file(), fixture_bytes("config_load/null_in_lists.json"));
    LoadReport report = load_ok();
    ASSERT_EQ(report.outcome, LoadOutcome::Loaded);
    const Config& c = report.config;
    EXPECT_EQ(c.version, "v3.0.0.0");
    // The array form moves up past the removed null: "elevated" lands on green.
    EXPECT_EQ(c.setting.tray_badges.red, "freeze");
    // After a null is dropped from the badge array, its next element takes the null's slot.
    EXPECT_EQ(c.setting.tray_badges.green, "elevated");
    EXPECT_EQ(c.setting.tray_badges.yellow, "hide_current");
    EXPECT_EQ(c.setting.tray_badges.blue, "freeze");
    EXPECT_EQ(c.setting.language, "auto");
    EXPECT_EQ(c.relvio.analytics, std::nullopt);
    EXPECT_EQ(c.relvio.seen_announcement_id, "a7");
    ASSERT_EQ(c.window_rules.size(), 1u);
    EXPECT_EQ(c.window_rules[0].title, "无标题窗口");
    EXPECT_EQ(c.window_rules[0].process, "a.exe");
    EXPECT_EQ(c.window_rules[0].regex, std::nullopt);
    ASSERT_EQ(c.process_rules.size(), 1u);
    EXPECT_EQ(c.process_rules[0].regex, std::optional<std::string>("^b"));
    EXPECT_EQ(c.whitelist, default_whitelist());
    EXPECT_TRUE(c.hide_binding.empty());
}

// ---- The lenient conversion ------------------------------------------------

Config parsed(std::string_view text) {
    // parse_config_value runs the whole lenient path on text: parse, duplicate and null handling,
    // conversion, migration and normalisation.
    auto config = parse_config_value(text);
    EXPECT_TRUE(config.has_value()) << text << ": " << format_config_error(config.error());
    // On failure the error is reported and an empty Config is returned, so callers can still
    // compare fields.
    return config ? std::move(*config) : Config{};
}

// Wraps a list of members in a "setting" object, so each case tests one fragment.
Setting with_setting(const std::string& members) { return parsed(R"({"setting": {)" + members + "}}").setting; }

TEST(LenientConversion, LaterDuplicateWinsBeforeNullsAreRemoved) {
    // A later null removes the key, so log_level falls back to its key-missing "warn". In the
    // reverse order the later string wins.
    EXPECT_EQ(parsed(R"({"setting": {"log_level": "debug", "log_level": null}})").setting.log_level, "warn");
    EXPECT_EQ(parsed(R"({"setting": {"log_level": null, "log_level": "error"}})").setting.log_level, "error");
    // A whitelist removed by a later null is filled in with the default list. An empty list that
    // comes later is kept as an empty list.
    EXPECT_EQ(parsed(R"({"whitelist": [], "whitelist": null})").whitelist, default_whitelist());
    EXPECT_EQ(parsed(R"({"whitelist": null, "whitelist": []})").whitelist, std::vector<WhitelistRule>{});
}

TEST(LenientConversion, EmptySettingObjectUsesKeyMissingValuesThenNormalises) {
    const Setting s = parsed(R"({"setting": {}})").setting;
    // With no keys, click_to_hide reads as true, and that turns the empty left click into
    // "toggle". power_scope and efficiency_scope, both empty, become "self".
    EXPECT_EQ(s.tray_clicks.left, "toggle");  // click_to_hide is true when its key is missing
    EXPECT_EQ(s.power_scope, "self");
    EXPECT_EQ(s.efficiency_scope, "self");
    // No button is enabled and no legacy mouse flag is set, so the mouse stays all off.
    EXPECT_FALSE(any_mouse_button_enabled(s.mouse));
}

TEST(LenientConversion, ConsumesValuesFromAnyParser) {
    json::Value setting = json::make_object();
    // Members added twice to an in-memory object are settled the same way as repeated keys in
    // text.
    setting.add("log_level", "INFO").add("log_level", "error");  // the later duplicate wins
    json::Value value = json::make_object();
    value.add("setting", std::move(setting)).add("history", json::Value(json::Array{json::Value(1)}));
    auto config = load_config_lenient(std::move(value));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->setting.log_level, "error");
    // Legacy history is cleared here as well, so migration runs for values built in memory.
    EXPECT_TRUE(config->history.empty());

    auto bad = load_config_lenient(json::Value("text"));
    ASSERT_FALSE(bad.has_value());
    // A root that is not an object is reported under the JSON-parse heading, and a syntax error
    // reports is_json.
    EXPECT_EQ(format_config_error(bad.error()),
              "配置文件 JSON 解析错误: invalid type: string \"text\", expected struct Config");
    auto syntax = parse_config_value("{\"a\":}");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_TRUE(syntax.error().is_json());
}

// One setting fragment and what one field must read afterwards.
struct SettingCase {
    const char* members;
    // Maps the normalised Setting to a string, so that text, booleans and numbers can share one
    // check.
    std::function<std::string(const Setting&)> field;
    const char* expected;
};

std::string str(bool b) { return b ? "true" : "false"; }

TEST(LenientConversion, NormalisesEveryWordAndRangeInOrder) {
    auto power = [](const Setting& s) { return s.power_scope; };
    auto efficiency = [](const Setting& s) { return s.efficiency_scope; };
    auto whole_tree = [](const Setting& s) { return str(s.freeze_whole_tree); };
    auto left = [](const Setting& s) { return s.tray_clicks.left; };
    auto double_click = [](const Setting& s) { return s.tray_clicks.double_; };
    auto right = [](const Setting& s) { return s.tray_clicks.right; };
    auto click_to_hide = [](const Setting& s) { return str(s.click_to_hide); };
    auto red = [](const Setting& s) { return s.tray_badges.red; };
    auto blue = [](const Setting& s) { return s.tray_badges.blue; };
    auto left_clicks = [](const Setting& s) { return std::to_string(s.mouse.left.clicks); };
    auto multi = [](const Setting& s) { return std::to_string(s.mouse.multi_click_ms); };
    auto language = [](const Setting& s) { return s.language; };
    auto level = [](const Setting& s) { return s.log_level; };

    const SettingCase cases[] = {
        // The empty-scope step looks at the value before trimming.
        {R"("power_scope": "  ", "freeze_whole_tree": true)", power, "self"},
        {R"("power_scope": "", "freeze_whole_tree": true)", power, "tree"},
        {R"("freeze_whole_tree": true)", power, "tree"},
        {R"("freeze_whole_tree": false)", power, "self"},
        {R"("power_scope": "image", "freeze_whole_tree": true)", whole_tree, "false"},
        {R"("power_scope": " Image ")", power, "image"},
        {R"("power_scope": "TREE")", power, "tree"},
        {R"("power_scope": "all")", power, "self"},
        {R"("power_scope": "\ttree\n")", power, "tree"},
        {R"("power_scope": "\u3000image")", power, "image"},
        {R"("efficiency_scope": "")", efficiency, "self"},
        {R"("efficiency_scope": " IMAGE", "freeze_whole_tree": true)", efficiency, "image"},
        // Likewise the tray-click step runs before its trim.
        {R"("tray_clicks": {"left": "  "}, "click_to_hide": true)", left, "none"},
        {R"("tray_clicks": {"left": ""}, "click_to_hide": true)", left, "toggle"},
        {R"("tray_clicks": {}, "click_to_hide": false)", left, "none"},
        {R"("tray_clicks": {"left": " MENU "})", left, "menu"},
        {R"("tray_clicks": {"left": "Toggle"}, "click_to_hide": true)", click_to_hide, "false"},
        {R"("tray_clicks": {"double": " Settings"})", double_click, "settings"},
        {R"("tray_clicks": {"double": ""})", double_click, "none"},
        {R"("tray_clicks": {"right": "context"})", right, "none"},
        // Badges: exact words only, no trimming or folding.
        {R"("tray_badges": {"red": "Hidden"})", red, ""},
        {R"("tray_badges": {"red": " hidden"})", red, ""},
        {R"("tray_badges": {"red": ""})", red, ""},
        {R"("tray_badges": {"blue": "monitor_paused"})", blue, "monitor_paused"},
        {R"("tray_badges": {"blue": "elevated"})", blue, "elevated"},
        // Ranges.
        {R"("mouse": {"left": {"clicks": 0}})", left_clicks, "1"},
        {R"("mouse": {"left": {"clicks": 7}})", left_clicks, "3"},
        {R"("mouse": {"left": {"clicks": 3}})", left_clicks, "3"},
        {R"("mouse": {"left": {"clicks": 2}})", left_clicks, "2"},
        {R"("mouse": {"multi_click_ms": 100})", multi, "150"},
        {R"("mouse": {"multi_click_ms": 149})", multi, "150"},
        {R"("mouse": {"multi_click_ms": 150})", multi, "150"},
        {R"("mouse": {"multi_click_ms": 1000})", multi, "1000"},
        {R"("mouse": {"multi_click_ms": 5000})", multi, "1000"},
        // Language.
        {R"("language": " AUTO ")", language, "auto"},
        {R"("language": "en_US")", language, "en"},
        {R"("language": "zh-Hant-HK")", language, "zh-TW"},
        {R"("language": "zh")", language, "zh-CN"},
        {R"("language": "ZH_tw")", language, "zh-TW"},
        {R"("language": "zh-CN")", language, "zh-CN"},
        {R"("language": "fr")", language, "auto"},
        {R"("language": "")", language, "auto"},
        // Log level.
        {R"("log_level": "WARNING")", level, "warn"},
        {R"("log_level": "trace")", level, "warn"},
        {R"("log_level": " Debug ")", level, "debug"},
        {R"("log_level": "ERROR")", level, "error"},
        {R"("log_level": "info")", level, "info"},
    };
    for (const SettingCase& c : cases) EXPECT_EQ(c.field(with_setting(c.members)), c.expected) << c.members;
}

TEST(LenientConversion, LegacyMouseFlagsCountOnlyWhenNoButtonIsEnabled) {
    // With no button enabled, each legacy hide flag that is true turns on its button.
    const Setting none = with_setting(R"("middle_button_hide": true, "side_button1_hide": true, "mouse": {})");
    EXPECT_TRUE(none.mouse.middle.enabled);
    EXPECT_TRUE(none.mouse.side1.enabled);
    EXPECT_FALSE(none.mouse.side2.enabled);

    // With the right button already enabled, the legacy flags are ignored.
    const Setting some = with_setting(
        R"("middle_button_hide": true, "side_button2_hide": true, "mouse": {"right": {"enabled": true}})");
    EXPECT_TRUE(some.mouse.right.enabled);
    EXPECT_FALSE(some.mouse.middle.enabled);
    EXPECT_FALSE(some.mouse.side2.enabled);

    // Without a `setting` section the default already enables the middle
    // button, so nothing changes.
    EXPECT_EQ(parsed("{}").setting.mouse, MouseSetting::section_default());

    // Whether or not the legacy flags were used, all three are cleared.
    for (const Setting& s : {none, some}) {
        EXPECT_FALSE(s.middle_button_hide);
        EXPECT_FALSE(s.side_button1_hide);
        EXPECT_FALSE(s.side_button2_hide);
    }
}

TEST(LenientConversion, HideBindingBecomesRulesOnlyWithoutWindowRules) {
    const char* binding = R"("hide_binding": [{"title": "A", "hwnd": 1, "visible": true}])";
    // With no window_rules, each hide binding becomes a window rule with include_untitled off.
    const Config migrated = parsed(std::string("{") + binding + "}");
    ASSERT_EQ(migrated.window_rules.size(), 1u);
    EXPECT_EQ(migrated.window_rules[0].title, "A");
    EXPECT_FALSE(migrated.window_rules[0].include_untitled);
    EXPECT_TRUE(migrated.hide_binding.empty());

    // When window_rules exist, the bindings are dropped and not merged. Both paths leave
    // hide_binding empty.
    const Config kept = parsed(std::string(R"({"window_rules": [{"title": "B"}], )") + binding + "}");
    ASSERT_EQ(kept.window_rules.size(), 1u);
    EXPECT_EQ(kept.window_rules[0].title, "B");
    EXPECT_TRUE(kept.hide_binding.empty());
}

TEST(LenientConversion, InterceptTurnsOnItsHook) {
    // Each intercept that is on forces its matching hook on. A hook that is on alone leaves its
    // intercept off.
    const Hotkey h = parsed(R"({"hotkey": {"hide_intercept": true, "show_only_intercept": true,
                                           "hide_foreground_hook": true}})")
                         .hotkey;
    EXPECT_TRUE(h.hide_hook);
    EXPECT_TRUE(h.show_only_hook);
    EXPECT_TRUE(h.hide_foreground_hook);
    EXPECT_FALSE(h.hide_foreground_intercept);
    EXPECT_FALSE(h.close_hook);
    EXPECT_FALSE(h.hide_only_hook);
}

TEST(LenientConversion, SavedDefaultsReadBackUnchanged) {
    auto text = serialize_config(Config::section_default());
    ASSERT_TRUE(text.has_value());
    // Saving the defaults and loading them again leaves them unchanged, so no normalisation step
    // changes a saved default.
    EXPECT_EQ(parsed(*text), Config::section_default());
}

TEST(ConfigWords, TrimsUnicodeWhiteSpaceAndFoldsOnlyAscii) {
    // U+3000, U+00A0, tabs and newlines are all trimmed as white space.
    EXPECT_EQ(trim_white_space("\u3000\t self \n\u00a0"), "self");
    EXPECT_EQ(trim_white_space("   "), "");
    // An incomplete UTF-8 sequence is not taken as white space and is left as it is.
    EXPECT_EQ(trim_white_space("\xe3\x80"), "\xe3\x80");  // a cut sequence is not white space
    // Only ASCII letters are folded to lower case; Ä stays as it is.
    EXPECT_EQ(ascii_lower("IMAGE Ä"), "image Ä");
    EXPECT_EQ(normalize_scope("\u2003TREE"), "tree");
    EXPECT_EQ(normalize_log_level(" Warning "), "warn");
}

}  // namespace
}  // namespace veilmark
