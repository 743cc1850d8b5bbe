// The settings commands over a recording fake of the system: the
// configuration file as load_config and save_config see it, the power
// statistics file, the pipe answers of core, the autostart entries, the
// built-in lists and the backdrop rule; and many saves and reads at once
// through the real data-folder rule.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "commands/settings_commands.hpp"
#include "log_capture.hpp"
#include "veilmark/common/config_file_lock.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

namespace fs = std::filesystem;

// Parses a test's JSON text; on failure it records a non-fatal expectation that quotes the text
// and returns a default Value, so the test goes on and fails at its own checks.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// Reduces an Answer to one comparable string: the error text behind "error: ", or the compact JSON
// of the value. A successful command with no payload therefore reads "null".
std::string compact(const Answer& answer) {
    if (!answer) return "error: " + answer.error();
    return json::write_compact(*answer);
}

// A task scheduler and a Run key held in memory.
class FakeAutostart final : public AutostartSystem {
public:
    // What every run_schtasks call returns, so a task query reports a task exactly when this is
    // true.
    bool task = false;
    // The Run entry's value, answered only for kRunKey and kRunValueName; nullopt means no entry.
    std::optional<std::string> run_value;
    // Each task name asked about, taken from the third argument of a three-argument /Query call,
    // so a test can check which task a status check queries and how often.
    std::vector<std::string> queried_tasks;

    // Only a call of exactly three arguments starting with /Query is recorded; any other call
    // returns the same task flag unrecorded.
    bool run_schtasks(std::span<const std::string> arguments) override {
        if (arguments.size() == 3 && arguments[0] == "/Query") queried_tasks.push_back(arguments[2]);
        return task;
    }
    // Any other key or value name reads as absent, so only the one Run entry can ever be seen.
    std::optional<std::string> reg_get_string(std::string_view key, std::string_view name) override {
        if (key != kRunKey || name != kRunValueName) return std::nullopt;
        return run_value;
    }
    // Existence is derived from the read, so the two answers can never disagree.
    bool reg_value_exists(std::string_view key, std::string_view name) override {
        return reg_get_string(key, name).has_value();
    }
    // Writes report failure and deletes, environment lookups and temporary files do nothing: the
    // fake serves only status reads.
    bool reg_set_string(std::string_view, std::string_view, std::string_view) override { return false; }
    void reg_delete_value(std::string_view, std::string_view) override {}
    std::optional<std::string> environment(std::string_view) override { return std::nullopt; }
    std::optional<std::string> write_temp_file(std::string_view, std::string_view) override { return std::nullopt; }
    void remove_file(std::string_view) override {}
};

// The system as the commands see it, recording what they send.
struct FakeSystem {
    // Each FakeSystem owns its own temporary folder, so the cases of a loop never see each other's
    // files.
    testing::TempDir temp;
    // Initialised from temp, which is declared first; reordering the two members would read temp
    // before it exists.
    fs::path data = temp.path() / "data";
    // Guards sent and consents, since the concurrency test calls the port's callbacks from several
    // threads at once.
    std::mutex mutex;
    // The "send" kind is also written here by the send callback.
    std::vector<std::string> sent;  // "notify <line>" or "once <line>"
    // Each analytics value handed to apply_analytics_consent, in call order; nullopt is recorded
    // as its own entry.
    std::vector<std::optional<bool>> consents;
    // Every reply defaults to a failure, so a test that sets none sees a system with no core
    // running.
    std::expected<Response, std::string> notify_reply = std::unexpected(std::string("命名管道不可用"));
    std::expected<Response, PipeClientError> once_reply = std::unexpected(PipeClientError{"命名管道不可用", 2});
    // Code 2 is the failure reset_power_stats treats as an absent pipe, so by default a reset
    // deletes the file itself.
    std::expected<Response, PipeClientError> send_reply = std::unexpected(PipeClientError{"系统找不到指定的文件。 (os error 2)", 2});
    // Shared so that every port built from this FakeSystem reaches the same fake and its recorded
    // queries.
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();

    // The commands expect the data folder to exist; the program folder is left uncreated.
    FakeSystem() { fs::create_directories(data); }

    // The callbacks capture this, so the FakeSystem must outlive every port it builds. Each pipe
    // callback records "kind serialized-command" under the lock and returns the reply field as it
    // is at call time, so a test may change a reply between two commands.
    SettingsPort port() {
        SettingsPort p;
        // The concurrency test replaces this with the real data-folder rule.
        p.data_dir = [this] { return data; };
        p.program_dir = [this] { return temp.path() / "program"; };
        p.notify = [this](const Command& command) {
            std::lock_guard lock(mutex);
            sent.push_back("notify " + command.serialize());
            return notify_reply;
        };
        p.send_once = [this](const Command& command) {
            std::lock_guard lock(mutex);
            sent.push_back("once " + command.serialize());
            return once_reply;
        };
        p.send = [this](const Command& command) {
            std::lock_guard lock(mutex);
            sent.push_back("send " + command.serialize());
            return send_reply;
        };
        p.apply_analytics_consent = [this](std::optional<bool> analytics) {
            std::lock_guard lock(mutex);
            consents.push_back(analytics);
        };
        p.autostart = autostart;
        return p;
    }
    // Path of a named file inside the data folder.
    fs::path file(std::string_view name) const { return data / name; }
};

// ---------------------------------------------------------------- save_config

TEST(SaveConfig, WritesTheNormalisedStampedConfigurationThenAsksCoreToReload) {
    FakeSystem system;
    // Each odd part of the page exercises one normalisation checked below: a legacy version,
    // filled history and frozen_pids, a padded upper-case log level, an underscore language tag,
    // an unknown power_scope, a null whitelist and an unknown top-level key.
    const json::Value page = parsed(R"({
        "version": "v2.0", "history": [1, 2], "frozen_pids": [7],
        "hotkey": {"hide_hotkey": "Ctrl+Alt+H"},
        "setting": {"language": "zh_TW", "log_level": " WARNING ", "auto_hide_time": 9, "power_scope": "galaxy"},
        "relvio": {"analytics": false},
        "whitelist": null,
        "unknown_key": {"ignored": true}
    })");
    // A known starting language, so the check for ZhTW below shows that saving applied the page's
    // choice.
    resolve_language("en");

    // A successful save answers JSON null.
    EXPECT_EQ(compact(save_config(system.port(), page)), "null");

    // What the page sent, as the loader reads it: legacy lists emptied,
    // words normalised, the default whitelist for a null one, the stamp.
    auto reread = parse_config_value(read_file_bytes(system.file("config.json")).value_or(""));
    ASSERT_TRUE(reread);
    // The saver's stamp replaces the page's "v2.0".
    EXPECT_EQ(reread->version, "v3.0.0.0");
    EXPECT_TRUE(reread->history.empty());
    EXPECT_TRUE(reread->frozen_pids.empty());
    // " WARNING " is trimmed and lowered to "warn".
    EXPECT_EQ(reread->setting.log_level, "warn");
    EXPECT_EQ(reread->whitelist, default_whitelist());
    // "zh_TW" is rewritten as "zh-TW".
    EXPECT_EQ(reread->setting.language, "zh-TW");
    EXPECT_EQ(reread->setting.auto_hide_time, 9u);

    // The exact text: the saver's pretty form of the normalised value.
    auto normalised = load_config_lenient(page);
    ASSERT_TRUE(normalised);
    normalised->version = "v3.0.0.0";
    const std::string text = read_file_bytes(system.file("config.json")).value_or("");
    EXPECT_EQ(text, *serialize_config(*normalised));
    // Two-space indentation, with version first and an empty app_version after it.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": \"v3.0.0.0\",\n  \"app_version\": \"\",\n")) << text.substr(0, 80);
    EXPECT_NE(text.find("\n  \"hotkey\": {\n    \"hide_hotkey\": \"Ctrl+Alt+H\",\n"), std::string::npos);
    EXPECT_EQ(text.find("unknown_key"), std::string::npos);
    // The history entries from the page are not written.
    EXPECT_EQ(text.find("\"history\": [\n    1"), std::string::npos);
    // The temporary file of the write-and-rename is gone after a successful save.
    EXPECT_FALSE(fs::exists(system.file("config.json.tmp")));

    // Language and consent took effect; core was told afterwards, once.
    EXPECT_EQ(current_language(), UiLanguage::ZhTW);
    // The page's false was applied, once.
    EXPECT_EQ(system.consents, (std::vector<std::optional<bool>>{false}));
    // Exactly one notification, the reload, and nothing else went to core.
    EXPECT_EQ(system.sent, (std::vector<std::string>{R"(notify {"cmd":"reload_config"})"}));
}

TEST(SaveConfig, CoreAbsentRefusingOrAcceptingMakesNoDifference) {
    // Three replies: no pipe, an error response from core, and an Ok.
    for (auto reply : {std::expected<Response, std::string>(std::unexpected(std::string("命名管道不可用"))),
                       std::expected<Response, std::string>(Response::error("配置重新加载失败")),
                       std::expected<Response, std::string>(Response(Response::Ok{}))}) {
        FakeSystem system;
        system.notify_reply = reply;
        // Each answer is null: core's reply does not change the save's result.
        EXPECT_EQ(compact(save_config(system.port(), parsed(R"({"relvio":{"analytics":true}})"))), "null");
        EXPECT_TRUE(fs::exists(system.file("config.json")));
        EXPECT_EQ(system.consents, (std::vector<std::optional<bool>>{true}));
        // One notification each time; a failed notification is not retried.
        EXPECT_EQ(system.sent.size(), 1u);
    }
}

TEST(SaveConfig, AValueThatIsNoConfigurationChangesNothing) {
    // A bare string, a number, and an object whose auto_hide_time is a string: none of them loads
    // as a configuration.
    for (std::string_view text : {R"("a text")", "42", R"({"setting":{"auto_hide_time":"soon"}})"}) {
        FakeSystem system;
        const Answer answer = save_config(system.port(), parsed(text));
        ASSERT_FALSE(answer) << text;
        // The rejection carries the loader's JSON error prefix.
        EXPECT_TRUE(answer.error().starts_with("配置文件 JSON 解析错误: ")) << answer.error();
        // Nothing is written, sent or applied: the value is checked before any side effect.
        EXPECT_FALSE(fs::exists(system.file("config.json")));
        EXPECT_TRUE(system.sent.empty());
        EXPECT_TRUE(system.consents.empty());
    }
}

TEST(SaveConfig, AFailedRenameNamesTheFileLeavesNoTemporaryFileAndDoesNotTellCore) {
    FakeSystem system;
    // A folder with content under the file's name: the rename over it fails.
    fs::create_directories(system.file("config.json") / "inside");
    // Starting from English makes the later ZhCN check show the page's language took effect
    // despite the failure.
    resolve_language("en");
    const Answer answer = save_config(system.port(), parsed(R"({"setting":{"language":"zh-CN"}})"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("配置文件读写错误: ")) << answer.error();
    // The error names the file, ending in a full-width closing parenthesis.
    EXPECT_NE(answer.error().find("config.json）"), std::string::npos) << answer.error();
    EXPECT_FALSE(fs::exists(system.file("config.json.tmp")));
    // The directory that blocked the rename is left as it was.
    EXPECT_TRUE(fs::is_directory(system.file("config.json") / "inside"));
    EXPECT_TRUE(system.sent.empty());
    // What the user chose still holds for this program.
    EXPECT_EQ(current_language(), UiLanguage::ZhCN);
    // The consent was applied once even though the write failed, so language and consent take
    // effect before the file outcome is known.
    EXPECT_EQ(system.consents.size(), 1u);
}

// ---------------------------------------------------------------- load_config

TEST(LoadConfig, MissingFileGivesTheDefaultsAndWritesNothing) {
    FakeSystem system;
    const Answer answer = load_config(system.port());
    ASSERT_TRUE(answer);
    // The answer always has three keys; with no file, config is the section default and both notes
    // are null.
    EXPECT_EQ(json::write_compact(*answer),
              "{\"config\":" + json::write_compact(config_to_json(Config::section_default())) +
                  ",\"fallback\":null,\"schema_note\":null}");
    // Loading a missing file creates nothing in the data folder.
    EXPECT_TRUE(fs::is_empty(system.data));
    // Consent is applied even with no file, here with no value.
    EXPECT_EQ(system.consents, (std::vector<std::optional<bool>>{std::nullopt}));
}

TEST(LoadConfig, SavedConfigurationComesBackAsSaved) {
    FakeSystem system;
    const json::Value page = parsed(
        R"({"hotkey":{"hide_hotkey":"Alt+F9"},"setting":{"language":"en","show_float_window":true},
            "relvio":{"analytics":true},"whitelist":[]})");
    // The load below must read back what this save wrote.
    ASSERT_TRUE(save_config(system.port(), page));
    // A different language first, so the load's own effect on the language is visible.
    resolve_language("zh-CN");
    const Answer answer = load_config(system.port());
    ASSERT_TRUE(answer);
    const json::Value* config = answer->find("config");
    ASSERT_NE(config, nullptr);
    auto normalised = load_config_lenient(page);
    ASSERT_TRUE(normalised);
    // The loaded configuration equals the lenient normalisation of the page, not the page itself.
    EXPECT_EQ(json::write_compact(*config), json::write_compact(config_to_json(*normalised)));
    EXPECT_EQ(answer->find("fallback")->is_null(), true);
    EXPECT_EQ(answer->find("schema_note")->is_null(), true);
    EXPECT_EQ(current_language(), UiLanguage::En);
    // Two consents: one from the save, one from the load.
    EXPECT_EQ(system.consents, (std::vector<std::optional<bool>>{true, true}));
}

// load_config runs on the UI thread: a save that holds the file's lock (here
// another thread of this process, as a slow save of core would) delays it
// only briefly, and it still reads the whole file.
TEST(LoadConfig, ASaveHoldingTheLockDelaysItOnlyBriefly) {
    FakeSystem system;
    ASSERT_TRUE(save_config(system.port(), parsed(R"({"setting":{"auto_hide_time":41}})")));
    std::atomic<bool> held{false}, release{false};
    // This thread takes the configuration file's lock and keeps it until released, standing in for
    // a slow save elsewhere.
    std::thread holder([&] {
        auto lock = lock_config_file(system.file("config.json"));
        held = lock.has_value();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Timing starts only once the holder owns the lock.
    const auto started = std::chrono::steady_clock::now();
    const Answer answer = load_config(system.port());
    const auto waited = std::chrono::steady_clock::now() - started;
    // Released only after the load has returned, so the load could not have obtained the lock.
    release = true;
    holder.join();
    ASSERT_TRUE(answer);
    // The load still returns the whole saved file.
    EXPECT_NE(json::write_compact(*answer->find("config")).find("\"auto_hide_time\":41"), std::string::npos);
    // The load did wait about kLoadConfigLockWait; 50 ms of slack allows for timer granularity.
    EXPECT_GE(waited, kLoadConfigLockWait - std::chrono::milliseconds(50)) << "it did wait for the save";
    // Far below the ten seconds a save would wait for the lock.
    EXPECT_LT(waited, std::chrono::seconds(2)) << "not the save lock's full 10 s";
}

TEST(LoadConfig, BrokenFileGivesTheDefaultsAndIsSetAside) {
    FakeSystem system;
    // A lone "{" is JSON cut short.
    ASSERT_TRUE(write_file_flushed(system.file("config.json"), "{"));
    const Answer answer = load_config(system.port());
    ASSERT_TRUE(answer);
    // The defaults are Config{}, written through the same config_to_json.
    EXPECT_EQ(json::write_compact(*answer->find("config")), json::write_compact(config_to_json(Config{})));
    // fallback is the note text shown to the page.
    const std::string fallback = answer->find("fallback")->as_string();
    EXPECT_TRUE(fallback.starts_with("配置文件 JSON 解析错误: ")) << fallback;
    // The note goes into the page's error report: the profile folder masked
    // (the test's folder lies in it where the temporary folder does).
    EXPECT_NE(fallback.find("（原文件已备份为 " + mask_user_profile(path_text(system.file("config.json.bad"))) + "）"),
              std::string::npos)
        << fallback;
    EXPECT_TRUE(answer->find("schema_note")->is_null());
    // The original no longer exists under its name; it was moved to config.json.bad with its bytes
    // unchanged.
    EXPECT_FALSE(fs::exists(system.file("config.json")));
    EXPECT_EQ(read_file_bytes(system.file("config.json.bad")).value_or(""), "{");
}

TEST(LoadConfig, NewerFileIsUsedAndCopied) {
    FakeSystem system;
    // A file stamped with a version newer than the program's.
    ASSERT_TRUE(
        write_file_flushed(system.file("config.json"), R"({"version":"v4.1","setting":{"auto_hide_time":33}})"));
    const Answer answer = load_config(system.port());
    ASSERT_TRUE(answer);
    // The newer file's values are used, not replaced by defaults.
    EXPECT_NE(json::write_compact(*answer->find("config")).find("\"auto_hide_time\":33"), std::string::npos);
    EXPECT_TRUE(answer->find("fallback")->is_null());
    const std::string note = answer->find("schema_note")->as_string();
    // The note shows the file's version against the program's.
    EXPECT_NE(note.find("（v4.1 > v3.0.0.0）"), std::string::npos) << note;
    EXPECT_NE(note.find(mask_user_profile(path_text(system.file("config.json.v4.1.bak")))), std::string::npos) << note;
    // The original stays in place and a copy named after its version sits beside it.
    EXPECT_TRUE(fs::exists(system.file("config.json")));
    EXPECT_TRUE(fs::exists(system.file("config.json.v4.1.bak")));
}

TEST(LoadConfig, UnreadableFileIsAnErrorAndAppliesNothing) {
    FakeSystem system;
    // The byte 0xff makes the file invalid UTF-8, which is treated as a read failure rather than
    // broken JSON.
    ASSERT_TRUE(write_file_flushed(system.file("config.json"), "{\"version\":\"v3\xff\"}"));
    resolve_language("en");
    const Answer answer = load_config(system.port());
    // Unlike broken JSON, this is an error answer and the file is not set aside.
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("配置文件读写错误: ")) << answer.error();
    EXPECT_NE(answer.error().find(path_text(system.file("config.json"))), std::string::npos);
    EXPECT_TRUE(fs::exists(system.file("config.json")));
    // No consent applied and the language unchanged: a failed read applies nothing.
    EXPECT_TRUE(system.consents.empty());
    EXPECT_EQ(current_language(), UiLanguage::En);
}

// ---------------------------------------------------------------- power_stats

constexpr std::string_view kNoTotals =
    R"({"schema":0,"since":0,"updated_at":0,"freeze_count":0,"efficiency_count":0,"freeze_seconds":0.0,)"
    R"("efficiency_seconds":0.0,"memory_freed_bytes":0})";

TEST(PowerStatsCommand, ReadsTheFileCoreWrote) {
    // A missing file is told apart from an empty one by the optional.
    struct Case {
        std::string_view name;
        std::optional<std::string_view> file;  // none: no stats.json
        std::string_view answer;
    };
    // A missing file, an empty object, schema 2 and invalid UTF-8 all give zeros without a
    // warning. An object gives its fields in a fixed key order, dropping extra keys; the array
    // form is positional in that same order, so [1, 100, 200, 3, 4, 1.5, 2.25, 1024] maps to
    // schema 1, since 100, updated_at 200 and so on up to memory_freed_bytes 1024. Missing keys
    // read as zero.
    const Case cases[] = {
        {"missing", std::nullopt, kNoTotals},
        {"empty object", "{}", kNoTotals},
        {"schema 2", R"({"schema":2,"freeze_count":5})", kNoTotals},
        {"not UTF-8", "{\"schema\":1,\"freeze_count\":5,\"x\":\"\xff\"}", kNoTotals},
        {"object",
         R"({"memory_freed_bytes":1024,"schema":1,"since":100,"updated_at":200,"freeze_count":3,"efficiency_count":4,)"
         R"("freeze_seconds":1.5,"efficiency_seconds":2.25,"extra":"ignored"})",
         R"({"schema":1,"since":100,"updated_at":200,"freeze_count":3,"efficiency_count":4,"freeze_seconds":1.5,)"
         R"("efficiency_seconds":2.25,"memory_freed_bytes":1024})"},
        {"array", "[1, 100, 200, 3, 4, 1.5, 2.25, 1024]",
         R"({"schema":1,"since":100,"updated_at":200,"freeze_count":3,"efficiency_count":4,"freeze_seconds":1.5,)"
         R"("efficiency_seconds":2.25,"memory_freed_bytes":1024})"},
        {"missing keys", R"({"schema":1,"freeze_count":2})",
         R"({"schema":1,"since":0,"updated_at":0,"freeze_count":2,"efficiency_count":0,"freeze_seconds":0.0,)"
         R"("efficiency_seconds":0.0,"memory_freed_bytes":0})"},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        if (c.file) {
            ASSERT_TRUE(write_file_flushed(system.file("stats.json"), *c.file));
        }
        // logged_by counts log lines containing the given text while the lambda runs.
        const std::size_t warnings =
            testing::logged_by("能效统计文件解析失败", [&] { EXPECT_EQ(json::write_compact(power_stats(system.port())), c.answer) << c.name; });
        EXPECT_EQ(warnings, 0u) << c.name;
        // The file exists afterwards exactly when the case wrote one: reading never moves or
        // deletes it.
        EXPECT_EQ(fs::exists(system.file("stats.json")), c.file.has_value()) << c.name << ": the file stays as it was";
        // None of these cases sets the file aside.
        EXPECT_FALSE(fs::exists(system.file("stats.json.corrupt"))) << c.name;
    }
}

TEST(PowerStatsCommand, DamagedFileIsSetAsideOnceWithAWarning) {
    FakeSystem system;
    ASSERT_TRUE(write_file_flushed(system.file("stats.json"), "not json"));
    // An older set-aside file already in place.
    ASSERT_TRUE(write_file_flushed(system.file("stats.json.corrupt"), "an older damaged file"));
    // The warning gives the set-aside path, followed by the failure detail.
    const std::string expected_warning = "能效统计文件解析失败，累计数据从零重新开始；原文件已改名为 " +
                                         path_text(system.file("stats.json.corrupt")) + ": ";
    std::size_t warnings = testing::logged_by(expected_warning, [&] {
        EXPECT_EQ(json::write_compact(power_stats(system.port())), kNoTotals);
    });
    EXPECT_EQ(warnings, 1u) << testing::LogCapture::instance().text();
    EXPECT_FALSE(fs::exists(system.file("stats.json")));
    // The older set-aside file is replaced by the newly damaged one.
    EXPECT_EQ(read_file_bytes(system.file("stats.json.corrupt")).value_or(""), "not json");

    // The next read finds no file: zeros, silently.
    warnings = testing::logged_by("能效统计文件解析失败", [&] {
        // The damaged file is gone, so this read finds no file.
        EXPECT_EQ(json::write_compact(power_stats(system.port())), kNoTotals);
    });
    EXPECT_EQ(warnings, 0u);
}

TEST(PowerStatsCommand, TotalsThatAreNotFiniteAreWrittenAsNull) {
    // Every other total stays at its default.
    PowerStats stats;
    stats.freeze_seconds = std::numeric_limits<double>::infinity();
    stats.efficiency_seconds = std::numeric_limits<double>::quiet_NaN();
    // JSON has no literal for infinity or NaN, so both are written as null.
    const std::string text = json::write_compact(power_stats_value(stats));
    EXPECT_NE(text.find(R"("freeze_seconds":null,"efficiency_seconds":null)"), std::string::npos) << text;
}

// ---------------------------------------------------------- reset_power_stats

TEST(ResetPowerStats, GoesThroughCoreWhenItAnswers) {
    FakeSystem system;
    ASSERT_TRUE(write_file_flushed(system.file("stats.json"), R"({"schema":1})"));
    // When core answers Ok, it did the reset: the file is left to core.
    system.send_reply = Response(Response::Ok{});
    EXPECT_EQ(compact(reset_power_stats(system.port())), "null");
    EXPECT_TRUE(fs::exists(system.file("stats.json"))) << "core owns the file while it runs";
    // An error response from core is passed on as the answer.
    system.send_reply = Response::error("统计重置失败");
    EXPECT_EQ(compact(reset_power_stats(system.port())), "error: 统计重置失败");
    EXPECT_TRUE(fs::exists(system.file("stats.json")));
    // Both calls went to core as the same reset command through send.
    EXPECT_EQ(system.sent, (std::vector<std::string>(2, R"(send {"cmd":"reset_power_stats"})")));
}

// A core that runs but is busy or answers late may still hold the totals
// and write them back: the file stays, and the page hears the failure.
TEST(ResetPowerStats, OnlyAnAbsentPipeLetsTheFileGo) {
    struct Case {
        PipeClientError failure;
        bool deleted;
    };
    // Only failure code 2 lets the command delete the file itself; every other code, and a failure
    // with no code, keeps the file.
    const std::vector<Case> cases = {
        {{"系统找不到指定的文件。 (os error 2)", 2}, true},
        {{"所有的管道范例都在使用中。 (os error 231)", 231}, false},
        {{"等待的操作过时。 (os error 258)", 258}, false},
        {{"管道已结束。 (os error 109)", 109}, false},
        {{"核心的回复无法解析", std::nullopt}, false},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        ASSERT_TRUE(write_file_flushed(system.file("stats.json"), R"({"schema":1})"));
        system.send_reply = std::unexpected(c.failure);
        Answer answer = reset_power_stats(system.port());
        EXPECT_EQ(fs::exists(system.file("stats.json")), !c.deleted) << c.failure.text;
        // A deletion answers null; a kept file answers with the failure's text.
        if (c.deleted) EXPECT_EQ(compact(answer), "null") << c.failure.text;
        else EXPECT_EQ(compact(answer), "error: " + c.failure.text);
    }
}

TEST(ResetPowerStats, WithoutCoreDeletesTheFileItself) {
    // The default send_reply is the code 2 failure, so this runs as if core were absent.
    FakeSystem system;
    ASSERT_TRUE(write_file_flushed(system.file("stats.json"), R"({"schema":1,"freeze_count":9})"));
    EXPECT_EQ(compact(reset_power_stats(system.port())), "null");
    EXPECT_FALSE(fs::exists(system.file("stats.json")));

    // No file and no core: null, and nothing logged.
    const std::size_t warnings = testing::logged_by("删除能效统计文件失败", [&] {
        // A second reset with no file and no core still answers null and logs no deletion failure.
        EXPECT_EQ(compact(reset_power_stats(system.port())), "null");
    });
    EXPECT_EQ(warnings, 0u);
}

// ------------------------------------------------------------ core's settings

TEST(CoreSettings, HotkeyMonitoringAnswersWhetherCoreWasReached) {
    struct Case {
        std::expected<Response, PipeClientError> reply;
        std::string answer;
    };
    // Ok and State both mean core was reached and answer true; an error response passes through;
    // an absent pipe answers false rather than an error.
    const Case cases[] = {
        {Response(Response::Ok{}), "true"},
        {Response(Response::State{true}), "true"},
        {Response::error("快捷键暂停失败"), "error: 快捷键暂停失败"},
        {std::unexpected(PipeClientError{"系统找不到指定的文件。 (os error 2)", 2}), "false"},
    };
    for (const Case& c : cases) {
        for (bool enabled : {true, false}) {
            FakeSystem system;
            system.once_reply = c.reply;
            EXPECT_EQ(compact(set_hotkeys_enabled(system.port(), enabled)), c.answer);
            // Exactly one command per call, through send_once, carrying the enabled flag.
            EXPECT_EQ(system.sent, (std::vector<std::string>{std::string(R"(once {"cmd":"set_hotkeys","enabled":)") +
                                                             (enabled ? "true" : "false") + "}"}));
        }
    }
}

TEST(CoreSettings, AutostartIsAskedOfCoreWithBothFlags) {
    FakeSystem system;
    // Autostart goes through notify; unlike the hotkey command, a pipe failure here is an error
    // answer.
    system.notify_reply = Response(Response::Ok{});
    EXPECT_EQ(compact(set_autostart(system.port(), true, false)), "null");
    system.notify_reply = Response::error("计划任务与注册表启动项均设置失败");
    EXPECT_EQ(compact(set_autostart(system.port(), false, true)), "error: 计划任务与注册表启动项均设置失败");
    system.notify_reply = std::unexpected(std::string("命名管道不可用"));
    EXPECT_EQ(compact(set_autostart(system.port(), true, true)), "error: 命名管道不可用");
    // Each call's flags are serialized as enabled then admin, in call order.
    EXPECT_EQ(system.sent, (std::vector<std::string>{
                               R"(notify {"cmd":"set_autostart","enabled":true,"admin":false})",
                               R"(notify {"cmd":"set_autostart","enabled":false,"admin":true})",
                               R"(notify {"cmd":"set_autostart","enabled":true,"admin":true})"}));
}

TEST(CoreSettings, AutostartStatusExpectsCoreBesideThisProgram) {
    // The program folder; core is expected beside it as Veilmark.exe.
    const fs::path program = fs::path("C:") / "Apps" / "Veilmark";
    const std::string core = path_text(program / "Veilmark.exe");
    struct Case {
        bool task;
        std::optional<std::string> run_value;
        std::string answer;
    };
    // The task alone is enough. A Run value counts only when it names core's path, quoted, padded
    // with spaces or bare; a trailing argument, the settings program, or a core in another folder
    // does not. With a task present, a foreign Run value does not matter.
    const Case cases[] = {
        {false, std::nullopt, R"({"enabled":false,"method":null})"},
        {true, std::nullopt, R"({"enabled":true,"method":"task"})"},
        {false, "\"" + core + "\"", R"({"enabled":true,"method":"registry"})"},
        {false, "  \"" + core + "\"  ", R"({"enabled":true,"method":"registry"})"},
        {false, core, R"({"enabled":true,"method":"registry"})"},
        {false, "\"" + core + "\" elevated", R"({"enabled":false,"method":null})"},
        {false, "\"" + path_text(program / "veilmark-config.exe") + "\"", R"({"enabled":false,"method":null})"},
        {false, "\"" + path_text(fs::path("D:") / "Other" / "Veilmark.exe") + "\"", R"({"enabled":false,"method":null})"},
        {true, "\"" + path_text(fs::path("D:") / "Other" / "Veilmark.exe") + "\"", R"({"enabled":true,"method":"task"})"},
    };
    for (const Case& c : cases) {
        // The fake is used directly here, without a FakeSystem.
        FakeAutostart system;
        system.task = c.task;
        system.run_value = c.run_value;
        EXPECT_EQ(json::write_compact(autostart_status(system, settings_autostart_context(program))), c.answer)
            << c.run_value.value_or("(no value)");
        // Each status check queries the one task name exactly once, whatever the Run entry holds.
        EXPECT_EQ(system.queried_tasks, (std::vector<std::string>{"VeilmarkAutostart"}));
    }
}

// ---------------------------------------------------------------- page facts

TEST(PageFacts, BuiltinWhitelistNamesCoresTwoExecutables) {
    EXPECT_EQ(json::write_compact(whitelist_builtins()), R"([{"key":"core","names":["Veilmark.exe","core.exe"]}])");
}

TEST(PageFacts, BackdropFollowsTheBuildNumberOfVersionTen) {
    // Version 10.0 with build 22000 or higher gives mica, 21999 and below solid, in any wording
    // around it. A missing build, a non-digit after "10.0.", or a build beyond 32 bits gives
    // solid; a later "10.0." in the text is found past an earlier, different version.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Microsoft Windows [Version 10.0.22631.4037]", "mica"},
        {"Microsoft Windows [版本 10.0.22000.1]", "mica"},
        {"Microsoft Windows [Version 10.0.21999.1]", "solid"},
        {"Microsoft Windows [Version 10.0.19045.3803]", "solid"},
        {"Microsoft Windows 6.1.7601", "solid"},
        {"Windows", "solid"},
        {"10.0.", "solid"},
        {"10.0.x22000.1", "solid"},
        {"10.0.99999999999.1", "solid"},  // beyond 32 bits
        {"Version 11.0.5 then 10.0.26100.1", "mica"},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(backdrop_for_version(text), kind) << text;
}

TEST(PageFacts, AWindowThatCannotBeTranslucentIsSolidWithoutAskingTheVersion) {
    // Counts how often the version callback is called.
    int asked = 0;
    auto version = [&] {
        ++asked;
        return std::string("Microsoft Windows [Version 10.0.22631.4037]");
    };
    // A window that cannot be translucent is solid and the version is not asked for; a translucent
    // one asks exactly once.
    EXPECT_EQ(backdrop_kind(false, version), "solid");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(backdrop_kind(true, version), "mica");
    EXPECT_EQ(asked, 1);
}

// ------------------------------------------------ many commands at once

// Saves and reads from several threads, each resolving the data folder with
// the real rule in a writable portable folder: every resolution must find
// the program folder, so nothing lands in application data, and every save
// must be whole.
TEST(SettingsConcurrency, SavesAndReadsAtOnceStayInThePortableFolder) {
    FakeSystem system;
    // The program folder is created writable, so the real rule uses it as the portable data
    // folder.
    const fs::path program = system.temp.path() / "program";
    const fs::path appdata = system.temp.path() / "appdata";
    fs::create_directories(program);
    fs::create_directories(appdata);
    SettingsPort port = system.port();
    // Every call resolves the folder anew through the real rule, so each save and read runs it
    // concurrently with the others.
    port.data_dir = [&] { return resolve_data_dir(program, appdata, 4242).data_dir; };
    // Totals in the portable folder that every read must see.
    ASSERT_TRUE(write_file_flushed(program / "stats.json", R"({"schema":1,"freeze_count":7})"));

    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Threads 0, 2 and 4 save; threads 1, 3 and 5 read the totals.
                if (t % 2 == 0) {
                    // auto_hide_time is t * 100 + round; thread 4 in round 14 saves 414, so the
                    // remainder by 100 gives the round.
                    const std::string page = R"({"setting":{"auto_hide_time":)" + std::to_string(t * 100 + round) + "}}";
                    if (!save_config(port, parsed(page))) ++failures;
                } else {
                    const std::string stats = json::write_compact(power_stats(port));
                    // A read that misses the freeze_count of 7 counts as a failure, so a read that
                    // resolves to another folder or catches stats.json being changed is caught.
                    if (stats.find("\"freeze_count\":7") == std::string::npos) ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    // No resolution fell back to application data.
    EXPECT_FALSE(fs::exists(appdata / "Veilmark" / "config.json"));
    auto names = list_folder(program);
    ASSERT_TRUE(names);
    std::vector<std::string> listed;
    for (const fs::path& name : *names) listed.push_back(path_text(name));
    std::sort(listed.begin(), listed.end());
    // Exactly the two files: no temporary, lock or probe file remains in the folder.
    EXPECT_EQ(listed, (std::vector<std::string>{"config.json", "stats.json"}));
    auto saved = parse_config_value(read_file_bytes(program / "config.json").value_or(""));
    ASSERT_TRUE(saved) << "every save is whole";
    // The last save overall is the last save of its thread, round 14, so whichever thread made it,
    // the value's remainder by 100 is kRounds - 1.
    EXPECT_EQ(saved->setting.auto_hide_time % 100, static_cast<std::uint32_t>(kRounds - 1));
}

}  // namespace
}  // namespace veilmark::config
