// The settings program as core meets it on the Wine desktop: a stand-in
// copied as config.exe that starts a child with a window (the browser that
// shows the settings page). Its windows are taken by the settings-window
// rule and given back before the program is started again at a page.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "log_capture.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/settings_program.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/testing/poll.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Reads the whole file as bytes; a file that does not exist yet gives an empty string, which keeps
// the polling in the tests going.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Polls the condition every 50 ms up to the limit.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return testing::poll_until(condition, limit, 50ms);
}

// A running stand-in settings program with its page window.
class StandInSettings : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = folder_.path() / "config.exe";
        std::filesystem::copy_file(testing::program_path("settings_stand_in"), program_);
        record_ = folder_.path() / "starts.txt";
        // Names of their own per test: a process of an earlier test may still
        // hold that test's (signalled) event while it ends.
        static int run = 0;
        ++run;
        title_ = "Veilmark settings page " + testing::unique_name("stand-in") + "-" + std::to_string(run);
        const std::wstring quit_name = testing::unique_wname(L"veilmark-standin-quit") + L"-" + std::to_wstring(run);
        quit_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
        SetEnvironmentVariableW(L"VEILMARK_STANDIN_QUIT", quit_name.c_str());
        SetEnvironmentVariableW(L"VEILMARK_STANDIN_RECORD", record_.wstring().c_str());
        SetEnvironmentVariableW(L"VEILMARK_STANDIN_TITLE", string_to_wide(title_).c_str());
        // The child shows the window titled title_ and waits on the same quit event.
        SetEnvironmentVariableW(L"VEILMARK_STANDIN_CHILD", testing::program_path("settings_page_window").wstring().c_str());
        ASSERT_TRUE(start_settings_program(program_, std::nullopt));
        ASSERT_TRUE(wait_for([&] { return page_window().has_value(); }, 30s)) << "the page window never showed";
        // Later starts open no page window of their own.
        SetEnvironmentVariableW(L"VEILMARK_STANDIN_CHILD", nullptr);
    }
    // Sets the quit event, gives the page window up to 20 s to go (the result is not checked),
    // then clears the variables so that processes started by later tests inherit none of them.
    void TearDown() override {
        SetEvent(quit_.get());
        wait_for([&] { return !page_window().has_value(); }, 20s);
        for (const wchar_t* name : {L"VEILMARK_STANDIN_QUIT", L"VEILMARK_STANDIN_RECORD", L"VEILMARK_STANDIN_TITLE",
                                    L"VEILMARK_STANDIN_CHILD"})
            SetEnvironmentVariableW(name, nullptr);
    }

    // Hidden windows with the same title are skipped; the first visible one is returned.
    std::optional<WindowInfo> page_window() const {
        for (const WindowInfo& w : enumerate_windows())
            if (w.title == title_ && w.visible) return w;
        return std::nullopt;
    }

    testing::TempDir folder_;
    std::filesystem::path program_;
    std::filesystem::path record_;
    std::string title_;
    UniqueHandle quit_;
};

// Unlike the unit test, select_targets gets no children callback here, yet it must reach the page
// window, whose process is the child and not config.exe.
TEST_F(StandInSettings, SettingsWindowRuleTakesThePageWindowOfTheProgramsChild) {
    const WindowInfo page = *page_window();
    EXPECT_FALSE(is_settings_program_name(page.process)) << "the page window belongs to the child";
    Config config = Config::section_default();
    config.setting.hide_current = false;
    config.whitelist = std::vector<WhitelistRule>{};
    const std::vector<WindowInfo> windows = enumerate_windows();

    config.setting.hide_config_after_hide = true;
    std::vector<std::int64_t> taken;
    for (const Target& t : select_targets(config, windows, 0).targets) taken.push_back(t.hwnd);
    // Other windows may be taken as well; only the page window's presence is checked.
    EXPECT_NE(std::ranges::find(taken, page.hwnd), taken.end());

    config.setting.hide_config_after_hide = false;
    EXPECT_TRUE(select_targets(config, windows, 0).targets.empty());
}

TEST_F(StandInSettings, OpeningTheSettingsReleasesItsWindowsThenStartsItAtThePage) {
    const WindowInfo page = *page_window();
    auto [notifier, receiver] = make_toast_queue();
    std::vector<std::uint32_t> released;
    int after_release = 0;
    const SettingsOpening opening{
        .notifier = notifier,
        .release_pids =
            [&](std::span<const std::uint32_t> pids) {
                released.assign(pids.begin(), pids.end());
                return std::size_t{1};
            },
        .after_release = [&] { ++after_release; },
        .find_program = [&] { return std::optional(program_); },
        // As a core that is not elevated (under Wine every process is).
        .elevated = [] { return false; },
    };
    const std::string released_line = "配置窗口此前被 Veilmark 隐藏，已先释放 1 个窗口再拉起设置";
    // LogCapture is one instance for the whole process, so counts are compared before and after
    // instead of being checked absolutely.
    const std::size_t logged = LogCapture::instance().count(released_line);
    open_settings_app(SettingsPage::Restore, opening);
    EXPECT_EQ(released, (std::vector<std::uint32_t>{page.PID}));
    EXPECT_EQ(after_release, 1);
    EXPECT_EQ(LogCapture::instance().count(released_line), logged + 1);
    // The record holds the empty line from SetUp's start and then "restore" from this start, the
    // page passed as the only argument.
    ASSERT_TRUE(wait_for([&] { return read_text(record_) == "\nrestore\n"; }, 30s)) << read_text(record_);
    // A successful opening sends no toast.
    EXPECT_FALSE(receiver.try_receive());
}

TEST(OpenSettings, MissingProgramIsLoggedAndNotifiedAndAFailedStartLogged) {
    auto [notifier, receiver] = make_toast_queue();
    int released = 0;
    // Not const: find_program is replaced for the second half, where a text file named config.exe
    // stands for a program that fails to start.
    SettingsOpening opening{
        .notifier = notifier,
        .release_pids = [&](std::span<const std::uint32_t>) { return std::size_t(++released); },
        .after_release = {},
        .find_program = [] { return std::optional<std::filesystem::path>(); },
        .elevated = [] { return false; },
    };
    LogCapture& log = LogCapture::instance();
    const std::string missing = "核心所在目录下找不到配置程序（config.exe / veilmark-config.exe），无法打开设置界面";
    const std::size_t before = log.count(missing);
    open_settings_app(std::nullopt, opening);
    EXPECT_EQ(log.count(missing), before + 1);
    const std::optional<ToastMessage> toast = receiver.try_receive();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->title, i18n_text(text_id::settings_missing_title));
    EXPECT_EQ(toast->body, i18n_text(text_id::settings_missing_body));
    // With no program found, release_pids is never called.
    EXPECT_EQ(released, 0);

    testing::TempDir folder;
    const std::filesystem::path broken = folder.path() / "config.exe";
    std::ofstream(broken) << "not a program";
    opening.find_program = [&] { return std::optional(broken); };
    // The expected line ends with the program's path converted from the wide string.
    const std::string start_failed = "启动配置程序失败，设置界面未打开（可能被安全软件拦截）: " + wide_to_string(broken.wstring());
    const std::size_t failed = log.count(start_failed);
    open_settings_app(std::nullopt, opening);
    EXPECT_EQ(log.count(start_failed), failed + 1);
    EXPECT_FALSE(receiver.try_receive()) << "a failed start is only logged";
}

}  // namespace
}  // namespace veilmark
