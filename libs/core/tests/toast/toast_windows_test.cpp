// Windows toasts over the real shell: the Start-menu shortcut written,
// re-read and patched in this test's own folders (never the shared Start
// menu), the toast thread with the Windows presenter, and smoke mode.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/toast/notifier.hpp"
#include "veilmark/core/toast/shell_link.hpp"
#include "veilmark/core/toast/windows_toasts.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowsToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        fs::create_directories(user / "Veilmark");
        fs::create_directories(common / "Veilmark");
    }
    void TearDown() override {
        if (SUCCEEDED(com_)) CoUninitialize();
    }

    // What a second set-up over an existing shortcut to this program gives:
    // nothing to do where the shell keeps the id, a patch where it does not.
    static ShortcutSetup expected_over(const fs::path& link) {
        return read_shortcut_aumid(link, kAppUserModelId) ? ShortcutSetup::AlreadyRegistered : ShortcutSetup::Patched;
    }

    void expect_points_at_exe(const fs::path& link) {
        auto details = read_shortcut(link);
        ASSERT_TRUE(details) << details.error();
        EXPECT_TRUE(same_executable_path(details->target, exe)) << path_text(details->target);
        EXPECT_TRUE(same_executable_path(details->working_folder, exe.parent_path()))
            << path_text(details->working_folder);
    }

    HRESULT com_ = E_FAIL;
    testing::TempDir dir;
    fs::path user = dir.path() / "user" / "Programs";
    fs::path common = dir.path() / "common" / "Programs";
    ShortcutFolders folders{user, common};
    fs::path exe = *current_executable_path();
    std::unique_ptr<ShortcutShell> shell = make_windows_shortcut_shell(0ms);
    testing::LogCapture& log = testing::LogCapture::instance();
};

TEST_F(WindowsToastTest, WritesTheShortcutAndFindsItAgainAtTheNextStart) {
    const fs::path link = user / "Veilmark.lnk";
    EXPECT_EQ(set_up_shortcut(*shell, folders, exe), ShortcutSetup::Created);
    ASSERT_TRUE(path_exists(link));
    expect_points_at_exe(link);

    // The next start: where the shell does not keep the id (Wine reads it
    // back as not implemented) the same shortcut is patched every time.
    const ShortcutSetup again = expected_over(link);
    EXPECT_EQ(set_up_shortcut(*shell, folders, exe), again);
    expect_points_at_exe(link);
    EXPECT_FALSE(path_exists(user / "Veilmark" / "Veilmark.lnk"));
}

TEST_F(WindowsToastTest, PatchesAnOlderAllUsersShortcutToThisProgram) {
    const fs::path older = common / "Veilmark" / "Veilmark.lnk";
    std::wstring upper = exe.wstring();
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    ASSERT_TRUE(create_shortcut_file(older, fs::path(upper), exe.parent_path(), "Older.Installer"));
    ASSERT_TRUE(create_shortcut_file(user / "Veilmark" / "Veilmark.lnk", fs::path("C:\\windows\\notepad.exe"),
                                     std::nullopt, "Other.App"));

    EXPECT_EQ(set_up_shortcut(*shell, folders, exe), expected_over(older));
    EXPECT_FALSE(path_exists(user / "Veilmark.lnk"));
    auto untouched = read_shortcut(user / "Veilmark" / "Veilmark.lnk");
    ASSERT_TRUE(untouched);
    EXPECT_TRUE(same_executable_path(untouched->target, fs::path("C:\\windows\\notepad.exe")));
}

TEST_F(WindowsToastTest, AShortcutOfAnotherProgramIsReplacedByANewOne) {
    const fs::path link = user / "Veilmark.lnk";
    ASSERT_TRUE(create_shortcut_file(link, fs::path("C:\\windows\\notepad.exe"), std::nullopt, "Other.App"));
    EXPECT_EQ(set_up_shortcut(*shell, folders, exe), ShortcutSetup::Created);
    expect_points_at_exe(link);
}

TEST_F(WindowsToastTest, AMissingProgramsFolderSwitchesToastsOff) {
    const ShortcutFolders nowhere{dir.path() / "no-such-folder", std::nullopt};
    const std::string warning = "创建通知所需的快捷方式失败，本次运行不弹通知: " +
                                path_text(dir.path() / "no-such-folder" / "Veilmark.lnk") + " — ";
    const std::size_t before = log.count(warning);
    EXPECT_EQ(set_up_shortcut(*shell, nowhere, exe), ShortcutSetup::Failed);
    EXPECT_EQ(log.count(warning), before + 1);
}

TEST_F(WindowsToastTest, TheToastThreadSetsUpOnceAndLogsEveryToastThatCannotBeShown) {
    // Where the platform has no toast classes (Wine), every toast fails on
    // its own and the next one is still tried.
    const bool toasts_work = show_toast("Veilmark test", "toast_windows_test").has_value();
    const std::string failed = "弹出通知失败: ";
    const std::size_t before = log.count(failed);

    WindowsToastSettings settings{folders, exe, 0ms};
    ToastHandle handle =
        start_toast_thread_with([settings] { return make_windows_toast_presenter(settings); });
    enqueue_toast(handle.notifier, "<Veilmark & test>", "first");
    enqueue_toast(handle.notifier, "Veilmark", "second");
    EXPECT_TRUE(drain_toast_thread(std::move(handle)));

    EXPECT_TRUE(path_exists(user / "Veilmark.lnk"));
    EXPECT_EQ(log.count(failed), before + (toasts_work ? 0u : 2u));
}

TEST_F(WindowsToastTest, SmokeModeLooksForNoShortcutAndWritesNone) {
    const std::optional<fs::path> programs = known_folder_path(KnownFolder::Programs);
    ASSERT_TRUE(programs);
    const bool existed = path_exists(*programs / "Veilmark.lnk");
    ToastHandle handle = start_toast_thread(false);
    notify_keys(handle.notifier, 26, 27);
    notify_keys(handle.notifier, 28, 29);
    EXPECT_TRUE(drain_toast_thread(std::move(handle)));
    EXPECT_EQ(path_exists(*programs / "Veilmark.lnk"), existed);
}

}  // namespace
}  // namespace veilmark
