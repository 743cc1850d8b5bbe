// The data-folder rule on real folders: installation signs, the write probe,
// the take-over of the former product's folder and the config.json move.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "config_test_files.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::read_bytes;
using test_files::write_bytes;

// A fixed process id makes the probe name known to the tests: with 4242, hold_probe writes
// ".Veilmark-write-probe-4242".
constexpr std::uint32_t kPid = 4242;

// Each test gets a fresh temporary folder holding empty program and Roaming folders. resolve()
// runs the rule on them with kPid.
class DataFolderRule : public ::testing::Test {
protected:
    DataFolderRule() {
        fs::create_directories(program_);
        fs::create_directories(roaming_);
    }
    DataFolder resolve() { return resolve_data_dir(program_, roaming_, kPid); }
    fs::path appdata() const { return roaming_ / "Veilmark"; }
    // The former product's folder, which sits in the same roaming root as the new one.
    fs::path legacy() const { return roaming_ / "Tarnwick"; }
    // Holding the probe's name makes the program folder count as unwritable.
    void hold_probe() { write_bytes(program_ / (".Veilmark-write-probe-" + std::to_string(kPid)), ""); }

    testing::TempDir temp_;
    // Members initialise in declaration order, so temp_ must stay declared before program_ and
    // roaming_, which use its path.
    fs::path program_ = temp_.path() / "program";
    fs::path roaming_ = temp_.path() / "Roaming";
};

TEST_F(DataFolderRule, WritablePortableCopyKeepsDataBesideTheProgram) {
    write_bytes(program_ / "config.json", "mine");
    const DataFolder folder = resolve();
    EXPECT_EQ(folder.kind, DataFolderKind::Portable);
    EXPECT_EQ(folder.data_dir, program_);
    EXPECT_EQ(folder.program_dir, program_);
    // Only config.json remains, so the probe file the rule wrote to test writability was removed
    // again.
    EXPECT_EQ(names_in(program_), std::vector<std::string>{"config.json"});  // probe gone, file kept
    // A portable copy with no former folder to take over creates no application-data folder.
    EXPECT_FALSE(fs::exists(appdata()));
}

TEST_F(DataFolderRule, InstallationSignsWinOverAWritableFolder) {
    const struct {
        const char* entry;
        bool folder;
        bool installed;
    } cases[] = {
        {"installed.marker", false, true}, {"unins000.exe", false, true}, {"UNINS000.EXE", false, true},
        {"Uninstall.Exe", false, true},    {"unins.exe", true, true},     {"uninst.dat", false, false},
        {"myunins.exe", false, false},     {"unins000.exe.bak", false, false},
        {"Installed.Marker.txt", false, false},
    };
    // Each case gets its own folders because resolving creates or moves folders. The cases show
    // that the installation signs match whole names regardless of case, that even a folder named
    // unins.exe counts, and that prefixed or suffixed look-alikes do not.
    for (const auto& c : cases) {
        testing::TempDir temp;
        const fs::path program = temp.path() / "program";
        const fs::path roaming = temp.path() / "Roaming";
        write_bytes(program / "Veilmark.exe", "");
        if (c.folder) fs::create_directories(program / c.entry);
        else write_bytes(program / c.entry, "");

        const DataFolder folder = resolve_data_dir(program, roaming, kPid);
        if (c.installed) {
            EXPECT_EQ(folder.kind, DataFolderKind::Installed) << c.entry;
            EXPECT_EQ(folder.data_dir, roaming / "Veilmark") << c.entry;
            // This loop never creates Roaming, so the rule itself must create the application-data
            // folder for an installed copy.
            EXPECT_TRUE(fs::is_directory(roaming / "Veilmark")) << c.entry;
        } else {
            EXPECT_EQ(folder.kind, DataFolderKind::Portable) << c.entry;
            EXPECT_EQ(folder.data_dir, program) << c.entry;
        }
        EXPECT_EQ(folder.program_dir, program);
    }
}

TEST_F(DataFolderRule, LeftoverProbeMeansPortableFallback) {
    // Occupying the probe's name makes the write probe fail, so the copy falls back to application
    // data. The rule leaves the occupied file in place (checked below).
    hold_probe();
    const DataFolder folder = resolve();
    EXPECT_EQ(folder.kind, DataFolderKind::PortableFallback);
    EXPECT_EQ(folder.data_dir, appdata());
    EXPECT_TRUE(fs::is_directory(appdata()));
    EXPECT_TRUE(fs::exists(program_ / (".Veilmark-write-probe-" + std::to_string(kPid))));
}

TEST_F(DataFolderRule, ProbeOfAnotherProcessDoesNotMatter) {
    // 4243 is another process's probe; only the name built from this process's id counts.
    write_bytes(program_ / (".Veilmark-write-probe-" + std::to_string(kPid + 1)), "");
    EXPECT_EQ(resolve().kind, DataFolderKind::Portable);
}

// The settings program resolves the folder on every file access, from
// several threads of one process: they share the process id and with it the
// probe's name, so one thread's probe must never make another fall back and
// move a portable copy's config.json away.
TEST_F(DataFolderRule, ThreadsOfOneProcessNeverSeeEachOthersProbe) {
    write_bytes(program_ / "config.json", "portable settings");
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Every thread uses kPid and so the same probe name. Any call that returns something other
        // than Portable in the program folder counts as wrong.
        threads.emplace_back([&] {
            for (int i = 0; i < kCallsEach; ++i) {
                const DataFolder folder = resolve();
                if (folder.kind != DataFolderKind::Portable || folder.data_dir != program_) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kCallsEach << " calls";
    // The config.json beside the program stays in place with its bytes unchanged, and no copy
    // appears in application data.
    EXPECT_EQ(names_in(program_), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_bytes(program_ / "config.json"), "portable settings");
    EXPECT_FALSE(fs::exists(appdata() / "config.json"));
}

TEST_F(DataFolderRule, ConfigMovesIntoApplicationDataWhenNoneIsThere) {
    // An installed copy with config.json beside the program and none in application data: the file
    // is moved, not copied.
    write_bytes(program_ / "installed.marker", "");
    write_bytes(program_ / "config.json", "beside the program");
    const DataFolder folder = resolve();
    EXPECT_EQ(folder.data_dir, appdata());
    EXPECT_EQ(read_bytes(appdata() / "config.json"), "beside the program");
    EXPECT_FALSE(fs::exists(program_ / "config.json"));
}

TEST_F(DataFolderRule, ConfigBesideTheProgramStaysWhenApplicationDataHasOne) {
    // When falling back while application data already holds a config.json, neither file is
    // overwritten or moved.
    hold_probe();
    write_bytes(program_ / "config.json", "beside the program");
    write_bytes(appdata() / "config.json", "in application data");
    EXPECT_EQ(resolve().kind, DataFolderKind::PortableFallback);
    EXPECT_EQ(read_bytes(appdata() / "config.json"), "in application data");
    EXPECT_EQ(read_bytes(program_ / "config.json"), "beside the program");
}

TEST_F(DataFolderRule, FormerProductFolderIsTakenOverByRenaming) {
    write_bytes(legacy() / "config.json", "former");
    write_bytes(legacy() / "logs" / "old.log", "line");
    // The whole folder is renamed, subfolders such as logs included, and the former folder no
    // longer exists afterwards.
    const DataFolder folder = resolve();  // portable: the take-over runs for every kind
    EXPECT_EQ(folder.kind, DataFolderKind::Portable);
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_EQ(read_bytes(appdata() / "config.json"), "former");
    EXPECT_EQ(read_bytes(appdata() / "logs" / "old.log"), "line");
}

#ifdef _WIN32
// A file held open inside the former folder stops its rename: the new folder
// is created and only the two data files are copied, never over a file.
TEST_F(DataFolderRule, FormerProductFolderThatCannotMoveHasItsFilesCopied) {
    write_bytes(legacy() / "config.json", "former");
    write_bytes(legacy() / "recovery.json", "former recovery");
    write_bytes(legacy() / "stats.json", "former stats");
    // Sharing only reads blocks the folder rename. The expected result is that only config.json
    // and recovery.json are copied; stats.json is not copied, and the former folder keeps all
    // three files.
    HANDLE held = CreateFileW((legacy() / "stats.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const DataFolder folder = resolve();
    CloseHandle(held);
    // If the rename went through despite the open handle, there is nothing left to check about
    // copying.
    if (!fs::exists(legacy())) GTEST_SKIP() << "this system renames a folder with a file open inside (Wine does)";
    EXPECT_EQ(folder.kind, DataFolderKind::Portable);
    EXPECT_EQ(names_in(appdata()), (std::vector<std::string>{"config.json", "recovery.json"}));
    EXPECT_EQ(read_bytes(appdata() / "config.json"), "former");
    EXPECT_EQ(read_bytes(appdata() / "recovery.json"), "former recovery");
    EXPECT_EQ(names_in(legacy()), (std::vector<std::string>{"config.json", "recovery.json", "stats.json"}));
}
#endif

TEST_F(DataFolderRule, ExistingApplicationDataFolderIsNeverMergedOrReplaced) {
    write_bytes(legacy() / "config.json", "former");
    write_bytes(legacy() / "recovery.json", "former recovery");
    // Application data already exists, so the former folder is neither renamed over it nor merged
    // into it.
    write_bytes(appdata() / "stats.json", "current");
    write_bytes(program_ / "installed.marker", "");
    EXPECT_EQ(resolve().data_dir, appdata());
    EXPECT_EQ(names_in(appdata()), std::vector<std::string>{"stats.json"});
    EXPECT_EQ(names_in(legacy()), (std::vector<std::string>{"config.json", "recovery.json"}));
}

TEST_F(DataFolderRule, WithoutAppdataAnInstalledCopyKeepsDataInTheProgramFolder) {
    write_bytes(program_ / "installed.marker", "");
    write_bytes(program_ / "config.json", "stays");
    write_bytes(temp_.path() / "Tarnwick" / "config.json", "former");  // beside the program folder
    // Both an absent path and an empty path count as having no application data. The data stays in
    // the program folder, and the former folder placed beside it is left alone.
    for (const std::optional<fs::path>& unset : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
        const DataFolder folder = resolve_data_dir(program_, unset, kPid);
        EXPECT_EQ(folder.kind, DataFolderKind::Installed);
        EXPECT_EQ(folder.data_dir, program_);
        EXPECT_EQ(read_bytes(program_ / "config.json"), "stays");
        EXPECT_TRUE(fs::exists(temp_.path() / "Tarnwick" / "config.json"));
    }
}

TEST_F(DataFolderRule, WithoutAppdataAFallbackCopyKeepsItsKind) {
    hold_probe();
    // Without application data the kind stays PortableFallback even though the data stays in the
    // program folder.
    const DataFolder folder = resolve_data_dir(program_, std::nullopt, kPid);
    EXPECT_EQ(folder.kind, DataFolderKind::PortableFallback);
    EXPECT_EQ(folder.data_dir, program_);
}

TEST_F(DataFolderRule, UncreatableApplicationDataFallsBackToTheProgramFolder) {
    write_bytes(program_ / "installed.marker", "");
    write_bytes(program_ / "config.json", "stays");
    const fs::path not_a_folder = temp_.path() / "roaming-file";
    // A file stands where the roaming folder belongs, so the Veilmark folder cannot be created
    // inside it. The data stays in the program folder and the kind stays Installed.
    write_bytes(not_a_folder, "");
    const DataFolder folder = resolve_data_dir(program_, not_a_folder, kPid);
    EXPECT_EQ(folder.kind, DataFolderKind::Installed);
    EXPECT_EQ(folder.data_dir, program_);
    EXPECT_EQ(read_bytes(program_ / "config.json"), "stays");
}

TEST(DataFolderNames, KindTextsAndLabels) {
    // The plain texts and the user-facing labels are checked exactly, so changing either wording
    // breaks this test.
    EXPECT_EQ(data_folder_kind_text(DataFolderKind::Installed), "installed");
    EXPECT_EQ(data_folder_kind_text(DataFolderKind::Portable), "portable");
    EXPECT_EQ(data_folder_kind_text(DataFolderKind::PortableFallback), "portable_fallback");
    EXPECT_EQ(data_folder_kind_label(DataFolderKind::Installed), "安装版");
    EXPECT_EQ(data_folder_kind_label(DataFolderKind::Portable), "便携版");
    EXPECT_EQ(data_folder_kind_label(DataFolderKind::PortableFallback), "便携版，程序目录不可写，已回退");
}

TEST(DataFolderNames, ExeDirIsTheFolderOfThisProgram) {
    EXPECT_TRUE(fs::equivalent(exe_dir(), testing::executable_dir()));
}

// The rule for this process, with the real APPDATA and process id: the test
// folder is writable and carries no installation sign.
TEST(DataFolderNames, ProcessRuleUsesTheRealProgramFolder) {
    // The overload without arguments uses this process's real program folder, APPDATA and id. The
    // kind depends on the machine, so the path checks run only for Portable.
    const DataFolder folder = resolve_data_dir();
    EXPECT_TRUE(fs::equivalent(folder.program_dir, testing::executable_dir()));
    if (folder.kind == DataFolderKind::Portable) {
        EXPECT_EQ(folder.data_dir, folder.program_dir);
        EXPECT_EQ(config_json_path(), folder.data_dir / "config.json");
        EXPECT_EQ(stats_path(), folder.data_dir / "stats.json");
    }
}

}  // namespace
}  // namespace veilmark
