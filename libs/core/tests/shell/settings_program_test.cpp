// Finding the settings program, which windows are its own, and the
// settings-window rule of target selection with the program's browser
// window in a child process.

#include <gtest/gtest.h>

#include <fstream>

#include "veilmark/core/shell/settings_program.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

WindowInfo window(std::int64_t hwnd, std::string path, std::uint32_t pid, bool visible = true) {
    WindowInfo info;
    info.hwnd = hwnd;
    info.title = "w" + std::to_string(hwnd);
    info.path = path;
    info.process = path.substr(path.find_last_of('\\') + 1);
    info.PID = pid;
    info.visible = visible;
    return info;
}

// Each case writes the listed files into a fresh TempDir and asks find_settings_program_in with a
// real existence check: config.exe wins when both are present, veilmark-config.exe is the
// fallback, and a folder holding only an unrelated exe yields nothing.
TEST(FindSettingsProgram, PrefersConfigExeAndFallsBackToTheLongName) {
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"both present", {"config.exe", "veilmark-config.exe"}, "config.exe"},
        {"only the long name", {"veilmark-config.exe"}, "veilmark-config.exe"},
        {"neither", {"Veilmark.exe"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        // The temporary stream writes one byte and closes at the end of the statement, so the file
        // exists before the lookup runs.
        for (const std::string& file : c.files) std::ofstream(folder.path() / file) << "x";
        const auto exists = [](const std::filesystem::path& p) { return std::filesystem::exists(p); };
        const std::optional<std::filesystem::path> found = find_settings_program_in(folder.path(), exists);
        if (c.found) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, folder.path() / *c.found);
        } else {
            EXPECT_FALSE(found);
        }
    }
    // An empty folder finds nothing even when the existence check accepts every path.
    EXPECT_FALSE(find_settings_program_in({}, [](const std::filesystem::path&) { return true; }));
}

// Traced: window 1 matches the program path case-insensitively (pid 40), window 3 lies in another
// folder, pid 61 comes from the children list, 62 is no child, and the 0 in the children list does
// not bring in the pathless window 6; 40 appears once although windows 1 and 2 both carry it.
TEST(SettingsProgramWindows, ByPathAndByTheProgramsChildren) {
    const std::vector<WindowInfo> windows = {
        window(1, R"(C:\Veilmark\CONFIG.exe)", 40),
        window(2, R"(C:\Veilmark\config.exe)", 40, false),
        window(3, R"(C:\Other\config.exe)", 50),
        window(4, R"(C:\Edge\msedge.exe)", 61),
        window(5, R"(C:\Edge\msedge.exe)", 62),
        window(6, "", 0),
    };
    const std::vector<std::uint32_t> children{61, 0};
    EXPECT_EQ(settings_program_window_pids(windows, R"(c:\veilmark\config.exe)", children),
              (std::vector<std::uint32_t>{40, 61}));
    // With no children only the path match counts, and the differing case of CONFIG.exe still
    // matches.
    EXPECT_EQ(settings_program_window_pids(windows, R"(C:\Veilmark\config.exe)", {}),
              (std::vector<std::uint32_t>{40}));
}

// Traced: 10 (mixed-case Veilmark-Config.EXE) and 20 (config.exe) are settings programs; 11 starts
// at 111, not before 10's 110, so it is kept; 13 at 50 is dropped; 12 is a grandchild; 31's parent
// is not a settings program; 21 has no start time and is kept.
TEST(SettingsProgramChildren, DirectChildrenStartedNoEarlierThanTheProgram) {
    ProcessSnapshot snapshot;
    snapshot.names = {{10, "Veilmark-Config.EXE"}, {11, "msedge.exe"}, {12, "msedge.exe"}, {13, "explorer.exe"},
                      {20, "config.exe"},          {21, "chrome.exe"}, {30, "other.exe"},   {31, "child.exe"}};
    snapshot.parents = {{10, 1}, {11, 10}, {12, 11}, {13, 10}, {20, 1}, {21, 20}, {30, 1}, {31, 30}, {0, 10}};
    // explorer.exe (13) started before 10: it only inherited a reused parent id.
    const ProcessStartTime started = [](std::uint32_t pid) -> std::optional<std::int64_t> {
        if (pid == 13) return 50;
        if (pid == 21) return std::nullopt;  // unreadable: the link is followed
        return 100 + pid;
    };
    EXPECT_EQ(settings_program_children(snapshot, started), (std::vector<std::uint32_t>{11, 21}));
    // Asking for the children of pid 0 returns none, since no entry lists 0 as its parent.
    EXPECT_EQ(direct_children(std::vector<std::uint32_t>{0}, snapshot.parents), std::vector<std::uint32_t>{});
}

// Windows 1 and 4 are hidden and 3 belongs to pid 62, which is no child, so only the visible child
// window 2 and the visible config.exe window 5 are expected.
TEST(SelectTargets, SettingsWindowRuleTakesTheBrowserWindowOfTheSettingsProgram) {
    const std::vector<WindowInfo> windows = {
        window(1, R"(C:\Veilmark\veilmark-config.exe)", 40, false),
        window(2, R"(C:\Edge\msedge.exe)", 61),
        window(3, R"(C:\Edge\msedge.exe)", 62),
        window(4, R"(C:\Edge\msedge.exe)", 61, false),
        window(5, R"(C:\Veilmark\config.exe)", 70),
    };
    // With hide_current off and an empty whitelist, only the settings-window rule can produce
    // targets.
    Config config = Config::section_default();
    config.setting.hide_current = false;
    config.whitelist = std::vector<WhitelistRule>{};
    int asked = 0;
    // Counts the calls so the test can check how often the process list is read.
    const SettingsProgramChildren children = [&] {
        ++asked;
        return std::vector<std::uint32_t>{61};
    };

    config.setting.hide_config_after_hide = true;
    std::vector<std::int64_t> taken;
    for (const Target& t : select_targets(config, windows, 0, children).targets) taken.push_back(t.hwnd);
    EXPECT_EQ(taken, (std::vector<std::int64_t>{2, 5}));
    EXPECT_EQ(asked, 1) << "the process list is read once per selection";

    config.setting.hide_config_after_hide = false;
    EXPECT_TRUE(select_targets(config, windows, 0, children).targets.empty());
    EXPECT_EQ(asked, 1) << "and not at all when the rule is off";
}

}  // namespace
}  // namespace veilmark
