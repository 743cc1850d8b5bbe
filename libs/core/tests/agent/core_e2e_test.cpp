// Veilmark.exe end to end under Wine, its start-up and single instance:
// each test runs it from a program folder of its own and talks to it over
// the real pipe. The pipe and mutex names are fixed, so these tests use the
// desktop alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core_process.hpp"
#include "message_box.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::CoreFolder;
using testing::find_agent_window;
using testing::reply;
using testing::test_config;
using testing::wait_until;

// A kernel handle closed at the end of its scope (also when a check ends the test early).
struct Handle {
    HANDLE value = nullptr;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return value != nullptr; }
    void reset() {
        if (value) CloseHandle(value);
        value = nullptr;
    }
};

TEST(CoreEndToEnd, SmokeRunEndsCleanlyAndLeavesNoRecoveryFile) {
    CoreFolder folder;
    ChildProcess core = folder.start(L"smoke 1500");
    ASSERT_TRUE(core.started());
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    const std::string log = folder.log_text();
    EXPECT_NE(log.find("[START] 核心启动 3.2.0（配置 schema v3.0.0.0，日志等级 warn）｜数据目录: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("（便携版）"), std::string::npos) << log;
    EXPECT_NE(log.find("[EXIT] 核心正常退出（冒烟测试计时到点）"), std::string::npos) << log;
    // A smoke run neither starts the settings program nor records the version.
    EXPECT_TRUE(folder.settings_starts().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.file("config.json")));
}

TEST(CoreEndToEnd, FirstStartRecordsTheVersionAndASecondStartHandsOver) {
    CoreFolder folder;
    // Not elevated: an elevated core starts the settings program only at the
    // user's level (below).
    ChildProcess core = testing::start_core_and_wait(folder, true);
    ASSERT_TRUE(core.running());
    // No config.json before: it now holds the version, and the settings
    // program was started once.
    EXPECT_TRUE(wait_until([&] { return folder.settings_starts().size() == 1; }));
    EXPECT_NE(testing::read_file_text(folder.file("config.json")).find("\"app_version\": \"3.2.0\""),
              std::string::npos);

    ChildProcess second = folder.start();
    EXPECT_EQ(second.wait(20s), std::optional<DWORD>(0));
    // The running core opened the settings for it.
    EXPECT_TRUE(wait_until([&] { return folder.settings_starts().size() == 2; }));
    EXPECT_TRUE(core.running());

    // A second smoke run only warns and ends.
    ChildProcess smoke = folder.start(L"smoke 100");
    EXPECT_EQ(smoke.wait(20s), std::optional<DWORD>(0));
    EXPECT_NE(folder.log_text().find("已有核心实例在运行，本次启动退出"), std::string::npos);
    EXPECT_EQ(folder.settings_starts().size(), 2u);

    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
}

// The former product runs: one warning box, and core ends without touching
// its data folder.
TEST(CoreEndToEnd, TheFormerProductRunningStopsTheStartWithAWarningBox) {
    CoreFolder folder;
    Handle former(CreateMutexW(nullptr, FALSE, L"Tarnwick_SingleInstance_Mutex"));
    ASSERT_TRUE(former);
    ChildProcess core = folder.start();
    ASSERT_TRUE(core.started());
    HWND box = testing::wait_for_message_box(core.pid(), 20s);
    EXPECT_TRUE(box) << "no warning box";
    // While the box waits, core holds nothing of the former product's: once
    // the former product lets go, the name is gone.
    former.reset();
    Handle still(OpenMutexW(SYNCHRONIZE, FALSE, L"Tarnwick_SingleInstance_Mutex"));
    EXPECT_FALSE(still) << "core keeps the former product's mutex while its box is shown";
    still.reset();
    testing::close_message_box(box);
    EXPECT_EQ(core.wait(20s), std::optional<DWORD>(0));
    EXPECT_FALSE(std::filesystem::exists(folder.file("logs")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("config.json")));
    EXPECT_TRUE(folder.settings_starts().empty());
}

// A restart with administrator rights waits up to 30 s for the instance
// that is shutting down, then gives up.
TEST(CoreEndToEnd, AnElevatedRestartWaitsForItsPredecessor) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    ChildProcess first = testing::start_core_and_wait(folder);
    ASSERT_TRUE(first.running());

    // The predecessor stays: the new process gives up after about 30 s.
    const auto started = std::chrono::steady_clock::now();
    ChildProcess late = folder.start(L"elevated");
    EXPECT_EQ(late.wait(90s), std::optional<DWORD>(0));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29800ms);
    EXPECT_NE(folder.log_text().find("以管理员身份重启失败：等待 30s 后前一个实例仍未退出，本次启动放弃"),
              std::string::npos);
    EXPECT_TRUE(first.running());

    // The predecessor ends a second later: the new process takes over.
    ChildProcess successor = folder.start(L"elevated");
    Sleep(1000);
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(first.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(wait_until([] { return reply(R"({"cmd":"get_state"})") == R"({"type":"state","hidden":false})"; }));
    EXPECT_TRUE(successor.running());
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(successor.wait(30s), std::optional<DWORD>(0));
}

// The predecessor's stop takes longer than 4 s (its suspend tool hangs on
// every resume): the restart started right after the quit still waits it out
// and becomes the running core.
TEST(CoreEndToEnd, AnElevatedRestartOutwaitsASlowStop) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(true, true));
    std::filesystem::copy_file(testing::program_path("stuck_pssuspend"), folder.file("pssuspend64.exe"));
    testing::BusyWindows busy(L"VeilmarkE2E", 1);
    ASSERT_TRUE(busy.ready());
    ChildProcess first = testing::start_core_and_wait(folder);
    ASSERT_TRUE(first.running());
    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.none_visible() && !busy.beating(300ms); }, 10s));

    const auto quit_at = std::chrono::steady_clock::now();
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    Sleep(400);
    ChildProcess successor = folder.start(L"elevated");
    ASSERT_TRUE(successor.started());
    EXPECT_EQ(first.wait(60s), std::optional<DWORD>(0));
    EXPECT_GT(std::chrono::steady_clock::now() - quit_at, 4s) << "the stop was not slow: the case proves nothing";
    EXPECT_TRUE(wait_until([] { return reply(R"({"cmd":"get_state"})") == R"({"type":"state","hidden":false})"; }, 40s));
    EXPECT_TRUE(successor.running()) << "no core runs after the restart";
    EXPECT_TRUE(busy.beating(5s));
    EXPECT_EQ(folder.log_text().find("以管理员身份重启失败"), std::string::npos);
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(successor.wait(60s), std::optional<DWORD>(0));
}

TEST(CoreEndToEnd, ABrokenConfigIsSetAsideAndCoreRunsOnDefaults) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), "{\"setting\":");
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    EXPECT_EQ(reply(R"({"cmd":"get_status"})"),
              R"({"type":"status","hidden":false,"elevated":true,"monitoring":true,"auto_hide_enabled":false})");
    EXPECT_EQ(testing::read_file_text(folder.file("config.json.bad")), "{\"setting\":");
    EXPECT_NE(folder.log_text().find("启动时配置解析失败，已按默认配置生效"), std::string::npos);
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
}

// The tray menu's auto-hide item saves only that switch into config.json,
// keeping what the settings program saved after core loaded the file.
TEST(CoreEndToEnd, TrayAutoHideSwitchKeepsWhatTheSettingsProgramSaved) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    HWND agent = find_agent_window();
    ASSERT_TRUE(agent);

    std::string saved_later = test_config(false);
    saved_later.replace(saved_later.find("\"power_scope\""), 0, "\"auto_hide_time\":42,");
    testing::write_file_text(folder.file("config.json"), saved_later);

    PostMessageW(agent, WM_COMMAND, 1007, 0);  // the tray menu's auto-hide item
    EXPECT_TRUE(wait_until([] { return reply(R"({"cmd":"get_status"})").find("\"auto_hide_enabled\":true") !=
                                       std::string::npos; }));
    const std::string text = testing::read_file_text(folder.file("config.json"));
    EXPECT_NE(text.find("\"auto_hide_enabled\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"auto_hide_time\": 42"), std::string::npos) << text;

    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
}

// A config.json that cannot be read (saved in GBK by an old editor) is never
// written over: not by the version record at start, not by the tray's
// auto-hide switch. Core runs on the defaults meanwhile.
TEST(CoreEndToEnd, AConfigThatCannotBeReadSurvivesTheStartAndTheTraySwitch) {
    CoreFolder folder;
    // An older version, so the start records the version; the rule's title
    // "隐藏窗口" in GBK.
    const std::string gbk = "{\"version\":\"v3.0.0.0\",\"app_version\":\"3.1.0\",\"window_rules\":[{\"title\":\""
                            "\xD2\xFE\xB2\xD8\xB4\xB0\xBF\xDA\"}],\"setting\":{\"auto_hide_time\":42}}";
    testing::write_file_text(folder.file("config.json"), gbk);
    ChildProcess core = testing::start_core_and_wait(folder, true);
    ASSERT_TRUE(core.running());
    EXPECT_TRUE(wait_until([&] { return folder.settings_starts().size() == 1; })) << "the settings program still starts";
    EXPECT_EQ(testing::read_file_text(folder.file("config.json")), gbk);

    HWND agent = find_agent_window();
    ASSERT_TRUE(agent);
    PostMessageW(agent, WM_COMMAND, 1007, 0);  // the tray menu's auto-hide item
    EXPECT_TRUE(wait_until([] { return reply(R"({"cmd":"get_status"})").find("\"auto_hide_enabled\":true") !=
                                       std::string::npos; }));
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_EQ(testing::read_file_text(folder.file("config.json")), gbk);
    EXPECT_FALSE(std::filesystem::exists(folder.file("config.json.tmp")));
    const std::string log = folder.log_text();
    EXPECT_NE(log.find("配置文件无法读取，未写入程序版本，以免覆盖原有配置"), std::string::npos) << log;
    EXPECT_NE(log.find("配置文件无法读取，自动隐藏开关未写入，以免覆盖原有配置"), std::string::npos) << log;
}

// Opening the settings first gives back the settings program's windows that
// core hid (here the page window of the browser the program started), so
// that the program, starting again, finds its page shown.
TEST(CoreEndToEnd, OpeningTheSettingsShowsItsHiddenPageBeforeTheProgramStarts) {
    CoreFolder folder;
    std::filesystem::copy_file(testing::program_path("settings_stand_in"), folder.file("config.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    std::string config = test_config(false);
    config.replace(config.find("\"tray_enabled\":true"), 0, "\"hide_config_after_hide\":true,");
    testing::write_file_text(folder.file("config.json"), config);
    const std::wstring title = testing::unique_wname(L"Veilmark settings page");
    const std::wstring quit_name = testing::unique_wname(L"veilmark-e2e-settings-quit");
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str());
    ASSERT_TRUE(quit);
    const std::filesystem::path record = folder.file("starts.txt");
    SetEnvironmentVariableW(L"VEILMARK_STANDIN_QUIT", quit_name.c_str());
    SetEnvironmentVariableW(L"VEILMARK_STANDIN_RECORD", record.wstring().c_str());
    SetEnvironmentVariableW(L"VEILMARK_STANDIN_TITLE", title.c_str());
    SetEnvironmentVariableW(L"VEILMARK_STANDIN_CHILD", testing::program_path("settings_page_window").wstring().c_str());
    ChildProcess settings(folder.file("config.exe"), L"", folder.path());
    ASSERT_TRUE(settings.started());
    HWND page = nullptr;
    EXPECT_TRUE(wait_until([&] {
        page = FindWindowW(nullptr, title.c_str());
        return page && IsWindowVisible(page);
    })) << "the page window never showed";
    // The next start (by core) opens no page of its own and looks for this one.
    SetEnvironmentVariableW(L"VEILMARK_STANDIN_CHILD", nullptr);
    SetEnvironmentVariableW(L"VEILMARK_STANDIN_LOOK_FOR", title.c_str());

    ChildProcess core = testing::start_core_and_wait(folder, true);
    EXPECT_TRUE(core.running());
    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return page && !IsWindowVisible(page); })) << "the page window was not hidden";
    EXPECT_EQ(reply(R"({"cmd":"open_settings"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return testing::read_file_text(record).size() > 1; }));
    EXPECT_EQ(testing::read_file_text(record), "\n#shown\n");
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));

    SetEvent(quit);
    settings.wait(20s);
    wait_until([&] { return !IsWindow(page); });
    for (const wchar_t* name : {L"VEILMARK_STANDIN_QUIT", L"VEILMARK_STANDIN_RECORD", L"VEILMARK_STANDIN_TITLE",
                                L"VEILMARK_STANDIN_LOOK_FOR"})
        SetEnvironmentVariableW(name, nullptr);
    CloseHandle(quit);
}

// An elevated core never starts the settings program elevated. Without a
// shell window it cannot borrow the user's level and says so in a box; with
// a shell of the user's level (a limited helper that made its window the
// shell window) it starts the program with the shell's token, suspended, and
// since Wine ignores that token, finds the child still elevated, ends it
// before it runs and says so. The box never holds up the agent.
TEST(CoreEndToEnd, AnElevatedCoreNeverStartsTheSettingsProgramElevated) {
    ASSERT_EQ(GetShellWindow(), nullptr) << "a shell window is left from elsewhere";
    CoreFolder folder;
    std::string config = test_config(false);
    config.replace(config.find("\"tray_enabled\":true"), 0, "\"language\":\"zh-CN\",");
    testing::write_file_text(folder.file("config.json"), config);
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"open_settings"})"), R"({"type":"ok"})");
    HWND box = testing::wait_for_message_box(core.pid(), 20s);
    ASSERT_TRUE(box) << "no box";
    std::wstring text = testing::message_box_text(box);
    EXPECT_NE(text.find(L"Veilmark 正以管理员身份运行"), std::wstring::npos);
    EXPECT_NE(text.find(L"找不到桌面外壳"), std::wstring::npos);
    // The agent answers while the box waits.
    EXPECT_NE(reply(R"({"cmd":"get_status"})").find("\"type\":\"status\""), std::string::npos);
    testing::close_message_box(box);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
    EXPECT_NE(folder.log_text().find("核心以管理员身份运行，未能以普通权限拉起配置程序"), std::string::npos);

    ChildProcess shell(testing::program_path("limited_launch"),
                       L"\"" + testing::program_path("shell_window_helper").wstring() + L"\"", {});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(wait_until([] { return GetShellWindow() != nullptr; })) << "the helper set no shell window";
    EXPECT_EQ(reply(R"({"cmd":"open_settings"})"), R"({"type":"ok"})");
    box = testing::wait_for_message_box(core.pid(), 20s);
    ASSERT_TRUE(box) << "no box";
    text = testing::message_box_text(box);
    EXPECT_NE(text.find(L"以普通权限启动的设置程序仍带有管理员权限，已将其结束"), std::wstring::npos);
    EXPECT_NE(reply(R"({"cmd":"get_status"})").find("\"type\":\"status\""), std::string::npos);
    testing::close_message_box(box);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
    shell.kill();
    EXPECT_TRUE(wait_until([] { return GetShellWindow() == nullptr; }));

    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(folder.settings_starts().empty()) << "the settings program ran elevated";
}

}  // namespace
}  // namespace veilmark
