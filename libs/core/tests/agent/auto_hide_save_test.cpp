// The tray's auto-hide switch saved into a config.json that the settings
// program may have changed since core loaded it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_save.hpp"
#include "veilmark/core/agent/auto_hide_save.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AutoHideSave : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
    std::filesystem::path path() const { return dir.path() / "config.json"; }
    Config stored() const { return load_config_file(path()).value().config; }

    testing::TempDir dir;
    // core's copy, loaded earlier: its other values are stale.
    Config core_copy = [] {
        Config c = Config::section_default();
        c.setting.auto_hide_time = 5;
        return c;
    }();
};

TEST_F(AutoHideSave, OnlyTheSwitchChangesInTheStoredDocument) {
    // Saved by the settings program after core loaded: another idle time and
    // a key this program does not know.
    write(R"({"version":"v3.0.0.0","setting":{"auto_hide_time":42,"auto_hide_enabled":false,"future":1},"x":[1]})");
    ASSERT_TRUE(save_auto_hide_switch(path(), core_copy, true));
    const Config now = stored();
    EXPECT_TRUE(now.setting.auto_hide_enabled);
    EXPECT_EQ(now.setting.auto_hide_time, 42u);
    const std::string text = read_text(path());
    EXPECT_NE(text.find("\"future\": 1"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json.tmp"));

    ASSERT_TRUE(save_auto_hide_switch(path(), core_copy, false));
    EXPECT_FALSE(stored().setting.auto_hide_enabled);
    EXPECT_EQ(stored().setting.auto_hide_time, 42u);
}

TEST_F(AutoHideSave, CoreCopyIsSavedWhenTheFileCannotBeEdited) {
    const struct {
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        {"missing", std::nullopt},
        {"not JSON", "{\"setting\":"},
        {"not an object", "[1,2]"},
        {"not a configuration", R"({"setting":{"auto_hide_time":"many"}})"},
        {"no setting section", R"({"hotkey":{}})"},
        {"newer schema", R"({"version":"v4.0.0.0","setting":{"auto_hide_time":42}})"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path());
        if (c.text) write(*c.text);
        ASSERT_TRUE(save_auto_hide_switch(path(), core_copy, true)) << c.name;
        const Config now = stored();
        EXPECT_TRUE(now.setting.auto_hide_enabled) << c.name;
        EXPECT_EQ(now.setting.auto_hide_time, 5u) << c.name;
        EXPECT_EQ(now.version, "v3.0.0.0") << c.name;
    }
}

// A hand-edited file that is valid UTF-8 but no configuration is set aside
// as "config.json.bad" before the save, as start-up and reload would do;
// a configuration of another form (an array, a newer schema, no setting
// section) is not.
TEST_F(AutoHideSave, AFileThatIsNoConfigurationIsSetAsideFirst) {
    const struct {
        const char* name;
        std::string text;
        bool set_aside;
    } cases[] = {
        {"cut short", "{\"setting\":{\"auto_hide_time\":42,", true},
        {"a comment in it", "// mine\n{\"setting\":{\"auto_hide_time\":42}}", true},
        {"a wrong type", R"({"setting":{"auto_hide_time":"many"}})", true},
        {"no setting section", R"({"hotkey":{}})", false},
        {"newer schema", R"({"version":"v4.0.0.0","setting":{"auto_hide_time":42}})", false},
    };
    const std::filesystem::path bad = dir.path() / "config.json.bad";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bad);
        write(c.text);
        const auto saved = save_auto_hide_switch(path(), core_copy, true);
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->set_aside.has_value(), c.set_aside);
        EXPECT_EQ(std::filesystem::exists(bad), c.set_aside);
        if (c.set_aside) {
            EXPECT_EQ(read_text(bad), c.text);
            EXPECT_EQ(saved->set_aside->target, bad);
            EXPECT_TRUE(saved->set_aside->error.is_json());
        }
        EXPECT_TRUE(stored().setting.auto_hide_enabled);
    }
}

// A file that cannot be read is never written over: here one saved in GBK
// by an old editor, its rule title "隐藏窗口" in two-byte codes.
TEST_F(AutoHideSave, AFileThatCannotBeReadIsLeftAlone) {
    const std::string gbk = "{\"version\":\"v3.0.0.0\",\"app_version\":\"3.2.0\",\"window_rules\":[{\"title\":\""
                            "\xD2\xFE\xB2\xD8\xB4\xB0\xBF\xDA\"}],\"setting\":{\"auto_hide_time\":42}}";
    write(gbk);
    const auto saved = save_auto_hide_switch(path(), core_copy, true);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().skipped);
    EXPECT_EQ(read_text(path()), gbk);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json.tmp"));
}

// A save of the settings program that comes while the switch is being saved
// is not lost: it waits for the lock and lands after it.
TEST_F(AutoHideSave, ASaveThatComesMeanwhileLandsAfterIt) {
    write(R"({"version":"v3.0.0.0","setting":{"auto_hide_time":42,"auto_hide_enabled":false}})");
    Config theirs = Config::section_default();
    theirs.setting.auto_hide_time = 77;
    std::thread other;
    std::atomic<bool> other_done{false};
    const auto saved = save_auto_hide_switch(path(), core_copy, true, [&] {
        other = std::thread([&] {
            EXPECT_TRUE(save_config_file(theirs, path()));
            other_done = true;
        });
        // Long enough for the other save to finish if nothing holds it back.
        for (int i = 0; i < 100 && !other_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    other.join();
    ASSERT_TRUE(saved);
    EXPECT_EQ(stored().setting.auto_hide_time, 77u);
}

}  // namespace
}  // namespace veilmark
