// Saving config.json: the stamp on a copy, folders, the temporary file, the
// error paths, and saves that overlap in one process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config_test_files.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_save.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::read_bytes;
using test_files::write_bytes;

class ConfigSave : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "config.json"; }
    testing::TempDir dir_;
};

Config sample_config() {
    Config config = Config::section_default();
    config.app_version = "3.2.0";
    config.setting.log_level = "debug";
    WindowRule rule;
    rule.title = "标题\twith tab";
    rule.hwnd = -7;
    rule.regex = "";
    config.window_rules.push_back(rule);
    return config;
}

TEST_F(ConfigSave, StampsTheVersionOnACopy) {
    Config config = sample_config();
    config.version = "v2";
    ASSERT_TRUE(save_config_file(config, file()).has_value());
    EXPECT_EQ(config.version, "v2");

    Config expected = config;
    expected.version = "v3.0.0.0";
    EXPECT_EQ(read_bytes(file()), serialize_config(expected).value());
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigSave, WritesTheDocumentThatLoadsBack) {
    const Config config = sample_config();
    ASSERT_TRUE(save_config_file(config, file()).has_value());
    const std::string first = read_bytes(file());
    EXPECT_TRUE(first.starts_with("{\n  \"version\": \"v3.0.0.0\",\n"));
    EXPECT_TRUE(first.ends_with("\n}"));

    auto report = load_config_file(file());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, LoadOutcome::Loaded);
    EXPECT_EQ(report->config, config);

    ASSERT_TRUE(save_config_file(config, file()).has_value());
    EXPECT_EQ(read_bytes(file()), first);
}

TEST_F(ConfigSave, CreatesMissingFolders) {
    const fs::path deep = dir_.path() / "a" / "b" / "config.json";
    ASSERT_TRUE(save_config_file(Config::section_default(), deep).has_value());
    EXPECT_EQ(read_bytes(deep), serialize_config(Config::section_default()).value());
}

TEST_F(ConfigSave, OverwritesAStaleTemporaryFile) {
    write_bytes(dir_.path() / "config.json.tmp", std::string(100000, 'x'));
    ASSERT_TRUE(save_config_file(Config::section_default(), file()).has_value());
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_bytes(file()), serialize_config(Config::section_default()).value());
}

TEST_F(ConfigSave, FailedRenameDeletesTheTemporaryFileAndNamesTheTarget) {
    write_bytes(file() / "blocker", "x");  // a folder stands where the file belongs
    auto saved = save_config_file(Config::section_default(), file());
    ASSERT_FALSE(saved.has_value());
    ASSERT_TRUE(saved.error().is_io());
    EXPECT_EQ(std::get<ConfigError::Io>(saved.error().detail).path, file());
    const std::string shown = format_config_error(saved.error());
    EXPECT_TRUE(shown.starts_with("配置文件读写错误: ")) << shown;
    EXPECT_TRUE(shown.ends_with(")（路径: " + path_text(file()) + "）")) << shown;
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ConfigSave, UnwritableTemporaryFileIsAnErrorNamingIt) {
    write_bytes(file(), "old");
    write_bytes(dir_.path() / "config.json.tmp" / "blocker", "x");
    auto saved = save_config_file(Config::section_default(), file());
    ASSERT_FALSE(saved.has_value());
    ASSERT_TRUE(saved.error().is_io());
    EXPECT_EQ(std::get<ConfigError::Io>(saved.error().detail).path, dir_.path() / "config.json.tmp");
    EXPECT_EQ(read_bytes(file()), "old");
}

TEST_F(ConfigSave, UncreatableFolderIsAnErrorNamingIt) {
    write_bytes(dir_.path() / "plain", "a file, not a folder");
    const fs::path folder = dir_.path() / "plain" / "sub";
    auto saved = save_config_file(Config::section_default(), folder / "config.json");
    ASSERT_FALSE(saved.has_value());
    ASSERT_TRUE(saved.error().is_io());
    EXPECT_EQ(std::get<ConfigError::Io>(saved.error().detail).path, folder);
}

#ifndef _WIN32
// A device that refuses every byte: the save must fail, not report success
// and rename an empty file over the old configuration.
TEST_F(ConfigSave, RefusedWriteIsAnErrorAndKeepsTheOldFile) {
    write_bytes(file(), "old");
    fs::create_symlink("/dev/full", dir_.path() / "config.json.tmp");
    auto saved = save_config_file(Config::section_default(), file());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(std::get<ConfigError::Io>(saved.error().detail).path, dir_.path() / "config.json.tmp");
    EXPECT_NE(format_config_error(saved.error()).find("(os error 28)"), std::string::npos);
    EXPECT_EQ(read_bytes(file()), "old");
}
#endif

// Two threads save different documents a fixed number of times each while a
// third loads until both are done: every load sees one whole document, never
// a torn one set aside as ".bad".
TEST_F(ConfigSave, OverlappingSavesInOneProcessNeverTearTheFile) {
    constexpr int kSavesEach = 100;
    Config first = sample_config();
    first.app_version = "first";
    Config second = sample_config();
    second.app_version = "second";
    for (int i = 0; i < 300; ++i) {  // a larger document makes a torn write likelier
        ProcessRule rule;
        rule.process = "process-" + std::to_string(i) + ".exe";
        second.process_rules.push_back(rule);
    }
    ASSERT_TRUE(save_config_file(first, file()).has_value());

    // The savers' progress. The loader loads once after each save that landed
    // instead of looping on the file's lock, which would keep the savers out.
    std::mutex progress_lock;
    std::condition_variable progress;
    int saves = 0, failures = 0, savers_left = 2;
    auto saver = [&](const Config& config) {
        for (int i = 0; i < kSavesEach; ++i) {
            const bool saved = save_config_file(config, file()).has_value();
            const std::lock_guard hold(progress_lock);
            ++saves;
            if (!saved) ++failures;
            if (i + 1 == kSavesEach) --savers_left;
            progress.notify_all();
        }
    };
    {
        std::jthread a(saver, std::cref(first));  // joined at the end of the block, also on a failed ASSERT
        std::jthread b(saver, std::cref(second));
        int loaded_after = 0;
        for (bool last = false; !last;) {
            {
                std::unique_lock hold(progress_lock);
                // Bounded: a save that hangs shows as the savers' failures.
                progress.wait_for(hold, std::chrono::seconds(60),
                                  [&] { return saves > loaded_after || savers_left == 0; });
                loaded_after = saves;
                last = savers_left == 0;  // one more load once both are done
            }
            auto report = load_config_file(file());
            ASSERT_TRUE(report.has_value()) << format_config_error(report.error());
            ASSERT_EQ(report->outcome, LoadOutcome::Loaded) << report->note;
            if (report->config != first && report->config != second)
                ADD_FAILURE() << "after " << loaded_after << " saves a load gave a document that neither thread saved";
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(fs::exists(dir_.path() / "config.json.bad"));
    EXPECT_FALSE(fs::exists(dir_.path() / "config.json.tmp"));
}

}  // namespace
}  // namespace veilmark
