// Start-up decisions: the command line, the configuration load and the
// version record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "veilmark/core/agent/privileged_commands.hpp"
#include "veilmark/core/agent/start_options.hpp"
#include "veilmark/core/agent/startup_config.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

// The table pins down the parsing. Without a usable value, "smoke" means 3000 ms: no value, or a
// value that is negative, empty, space-led, followed by letters, or above 4294967295. A leading
// '+' is accepted, and 0 and 4294967295 are kept as given. A second "smoke" is taken as the value
// and is not numeric, hence 3000.
TEST(StartOptions, CommandLineWordsAndSmokeTime) {
    const struct {
        std::vector<std::string> arguments;
        bool elevated;
        std::optional<std::uint32_t> smoke_ms;
    } cases[] = {
        {{"Veilmark.exe"}, false, std::nullopt},
        {{"Veilmark.exe", "smoke", "250"}, false, 250},
        {{"Veilmark.exe", "smoke"}, false, 3000},
        {{"Veilmark.exe", "smoke", "-5"}, false, 3000},
        {{"Veilmark.exe", "smoke", "+"}, false, 3000},
        {{"Veilmark.exe", "smoke", ""}, false, 3000},
        {{"Veilmark.exe", "smoke", "99999999999"}, false, 3000},
        {{"Veilmark.exe", "smoke", "4294967295"}, false, 4294967295u},
        {{"Veilmark.exe", "smoke", "4294967296"}, false, 3000},
        {{"Veilmark.exe", "smoke", "+40"}, false, 40},
        {{"Veilmark.exe", "smoke", "12ab"}, false, 3000},
        {{"Veilmark.exe", "smoke", " 12"}, false, 3000},
        {{"Veilmark.exe", "smoke", "0"}, false, 0},
        // The first "smoke" is the one that counts.
        {{"Veilmark.exe", "smoke", "smoke", "70"}, false, 3000},
        {{"Veilmark.exe", "elevated"}, true, std::nullopt},
        {{"Veilmark.exe", "elevated", "smoke", "9"}, true, 9},
        // Words are compared exactly.
        {{"Veilmark.exe", "Smoke", "9", "ELEVATED", "--smoke"}, false, std::nullopt},
    };
    // Each case is checked separately so one failure does not hide the rest.
    for (const auto& c : cases) {
        const StartOptions options = parse_start_arguments(c.arguments);
        std::string joined;
        // The arguments are joined in brackets, for example "[Veilmark.exe][smoke][]", so a
        // failing case names its arguments and an empty argument stays visible.
        for (const auto& a : c.arguments) joined += "[" + a + "]";
        EXPECT_EQ(options.elevated, c.elevated) << joined;
        EXPECT_EQ(options.smoke_ms, c.smoke_ms) << joined;
    }
}

// On first start the stored version does not matter. Afterwards an empty stored version shows as
// unrecorded, and one equal to the current 3.2.0 gives no message.
TEST(StartupConfig, VersionRecordMessage) {
    EXPECT_EQ(app_version_change_message(true, ""), "首次启动，拉起配置程序");
    EXPECT_EQ(app_version_change_message(true, "3.2.0"), "首次启动，拉起配置程序");
    EXPECT_EQ(app_version_change_message(false, "3.1.0"), "更新后首次启动（3.1.0 → 3.2.0），拉起配置程序");
    EXPECT_EQ(app_version_change_message(false, ""), "更新后首次启动（未记录 → 3.2.0），拉起配置程序");
    EXPECT_EQ(app_version_change_message(false, "3.2.0"), std::nullopt);
}

// Binary mode writes the text byte for byte, with no newline translation.
void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One file passes through four states in order: absent, valid, truncated, then a newer schema.
// Each load sees what the previous write left.
TEST(StartupConfig, LoadOutcomes) {
    testing::TempDir dir;
    const auto path = dir.path() / "config.json";

    // A missing file means a first start with the section defaults, no read error and nothing to
    // report.
    StartupConfig missing = load_config_or_default(path);
    EXPECT_TRUE(missing.first_start);
    EXPECT_FALSE(missing.read_error);
    EXPECT_FALSE(missing.report);
    EXPECT_EQ(missing.config, Config::section_default());

    // A present, valid file is not a first start; its stored values override the defaults, and
    // nothing is reported.
    write_text(path, R"({"setting":{"auto_hide_time":9},"app_version":"3.1.0"})");
    StartupConfig loaded = load_config_or_default(path);
    EXPECT_FALSE(loaded.first_start);
    EXPECT_EQ(loaded.config.setting.auto_hide_time, 9u);
    EXPECT_EQ(loaded.config.app_version, "3.1.0");
    EXPECT_FALSE(loaded.report);

    // A broken file is set aside and reported; the defaults are in force.
    write_text(path, "{\"setting\":");
    StartupConfig broken = load_config_or_default(path);
    EXPECT_FALSE(broken.first_start);
    ASSERT_TRUE(broken.report);
    EXPECT_EQ(broken.report->outcome, LoadOutcome::Fallback);
    EXPECT_EQ(broken.config.setting, Config::section_default().setting);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.json.bad"));

    // A version above the known schema gives NewerSchema rather than Fallback.
    write_text(path, R"({"version":"v9.0.0.0"})");
    StartupConfig newer = load_config_or_default(path);
    ASSERT_TRUE(newer.report);
    EXPECT_EQ(newer.report->outcome, LoadOutcome::NewerSchema);
}

// A client the pipe server did not find privileged (not elevated, not the
// settings program from core's folder) may not borrow an elevated core's
// rights; every other command, and every command of a privileged client,
// goes through.
TEST(PrivilegedCommands, RefusedOnlyForAnUnprivilegedClient) {
    // Each command is paired with whether an unprivileged client is refused. SetAutostart is
    // refused only as {true, true}; the other two flag pairs pass.
    const struct {
        Command command;
        bool refused_when_unprivileged;
    } cases[] = {
        {Command::SetAutostart{true, true}, true},
        {Command::SetAutostart{false, true}, false},  // a removal only
        {Command::SetAutostart{true, false}, false},
        {Command::ReleaseWindows{{1, 2}}, true},
        {Command::AdoptWindows{{3}}, true},
        {Command::Hide{}, false},
        {Command::Show{}, false},
        {Command::Quit{}, false},
        {Command::GetStatus{}, false},
        {Command::SetHotkeys{false}, false},
    };
    // A refusal must name the command's wire name. With the second argument true, for a privileged
    // client, no command is refused.
    for (const auto& c : cases) {
        const auto refusal = privileged_command_refusal(c.command, false);
        EXPECT_EQ(refusal.has_value(), c.refused_when_unprivileged) << c.command.serialize();
        if (refusal) {
            EXPECT_NE(refusal->find(std::string(c.command.wire_name())), std::string::npos) << *refusal;
        }
        EXPECT_FALSE(privileged_command_refusal(c.command, true)) << c.command.serialize();
    }
}

}  // namespace
}  // namespace veilmark
