// Veilmark.exe end to end under Wine: each test runs it from a program
// folder of its own, talks to it over the real pipe and watches a helper
// program's windows and heartbeat. The pipe and mutex names are fixed, so
// these tests use the desktop alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core_process.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::BusyWindows;
using testing::ChildProcess;
using testing::CoreFolder;
using testing::pipe_request;
using testing::wait_until;

std::string test_config(bool freeze) {
    return std::string(R"({"version":"v3.0.0.0","app_version":"3.2.0",)") +
           R"("setting":{"hide_current":false,"mute_after_hide":false,"freeze_after_hide":)" +
           (freeze ? "true" : "false") +
           R"(,"power_scope":"self","log_level":"debug","tray_enabled":true},)" +
           R"("notifications":{"on_start":false,"on_quit":false,"on_autostart":false,"on_hide":false,)"
           R"("on_show":false,"on_recovery_mismatch":false},)"
           R"("process_rules":[{"process":"busy_window_helper.exe","by_name":true}]})";
}

std::string reply(const std::string& line) { return pipe_request(line).value_or("<no reply>"); }

std::string handle_list(HWND window) {
    return std::to_string(static_cast<long long>(reinterpret_cast<std::intptr_t>(window)));
}

HWND find_agent_window() {
    HWND window = nullptr;
    wait_until([&] { return (window = FindWindowW(L"VeilmarkAgentWindow", L"Veilmark")) != nullptr; });
    return window;
}

bool send_to_agent(HWND agent, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR& answer) {
    return SendMessageTimeoutW(agent, message, wparam, lparam, SMTO_NORMAL, 30000, &answer) != 0;
}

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
    ChildProcess core = testing::start_core_and_wait(folder);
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

// A restart with administrator rights waits up to 4 s for the instance
// that is shutting down, then gives up.
TEST(CoreEndToEnd, AnElevatedRestartWaitsForItsPredecessor) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    ChildProcess first = testing::start_core_and_wait(folder);
    ASSERT_TRUE(first.running());

    // The predecessor stays: the new process gives up after about 4 s.
    const auto started = std::chrono::steady_clock::now();
    ChildProcess late = folder.start(L"elevated");
    EXPECT_EQ(late.wait(30s), std::optional<DWORD>(0));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3800ms);
    EXPECT_NE(folder.log_text().find("以管理员身份重启失败：等待 4s 后前一个实例仍在运行"), std::string::npos);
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

TEST(CoreEndToEnd, EveryPipeCommandGetsItsReply) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    BusyWindows busy(L"VeilmarkE2E", 2);
    ASSERT_TRUE(busy.ready());
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    EXPECT_EQ(reply(R"({"cmd":"get_elevation"})"), R"({"type":"elevated","elevated":true})");
    EXPECT_EQ(reply(R"({"cmd":"get_status"})"),
              R"({"type":"status","hidden":false,"elevated":true,"monitoring":true,"auto_hide_enabled":false})");

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.none_visible(); }));
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
    EXPECT_TRUE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }));
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(folder.file("recovery.json")); }));

    EXPECT_EQ(reply(R"({"cmd":"toggle"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.none_visible(); }));
    EXPECT_EQ(reply(R"({"cmd":"toggle"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }));

    EXPECT_EQ(reply(R"({"cmd":"set_hotkeys","enabled":false})"), R"({"type":"ok"})");
    EXPECT_NE(reply(R"({"cmd":"get_status"})").find("\"monitoring\":false"), std::string::npos);
    EXPECT_EQ(reply(R"({"cmd":"set_hotkeys","enabled":true})"), R"({"type":"ok"})");
    EXPECT_NE(reply(R"({"cmd":"get_status"})").find("\"monitoring\":true"), std::string::npos);

    // adopt_windows hides only; release_windows gives back core's windows
    // and plainly shows one hidden by someone else.
    HWND first = busy.windows()[0];
    HWND second = busy.windows()[1];
    EXPECT_EQ(reply(R"({"cmd":"adopt_windows","hwnds":[)" + handle_list(first) + "]}"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(first); }));
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
    ShowWindow(second, SW_HIDE);
    EXPECT_EQ(reply(R"({"cmd":"release_windows","hwnds":[)" + handle_list(first) + "," + handle_list(second) + "]}"),
              R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }));
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");

    EXPECT_EQ(reply(R"({"cmd":"set_autostart","enabled":false,"admin":false})"), R"({"type":"ok"})");

    const std::size_t starts = folder.settings_starts().size();
    EXPECT_EQ(reply(R"({"cmd":"open_settings"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return folder.settings_starts().size() == starts + 1; }));

    EXPECT_EQ(reply(R"({"cmd":"reset_power_stats"})"), R"({"type":"ok"})");
    EXPECT_NE(testing::read_file_text(folder.file("stats.json")).find("\"freeze_count\": 0"), std::string::npos);

    EXPECT_EQ(reply(R"({"cmd":"reload_config"})"), R"({"type":"ok"})");

    // Hidden at quit: everything comes back, the helper runs on.
    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.none_visible(); }));
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.running());
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（配置程序发来退出命令）"), std::string::npos);
}

TEST(CoreEndToEnd, MalformedLinesGetTheErrorAndTheConnectionStaysUsable) {
    CoreFolder folder;
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    testing::PipeConnection connection;
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("{\"cmd\":\"nope\"}\n"));
    const auto error = connection.read_line();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind(R"({"type":"error","message":"无法解析命令: unknown variant `nope`)", 0), 0u) << *error;
    ASSERT_TRUE(connection.send("{\"cmd\":\"get_state\"}\n"));
    EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"state","hidden":false})"));
    ASSERT_TRUE(connection.send("{\"cmd\":\"quit\"}\n"));
    EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"ok"})"));
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
}

TEST(CoreEndToEnd, AKilledCoreLeavesItsWindowsToTheNextStart) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(true));
    BusyWindows busy(L"VeilmarkE2E", 2);
    ASSERT_TRUE(busy.ready());
    {
        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        EXPECT_TRUE(wait_until([&] { return busy.none_visible(); }));
        EXPECT_TRUE(wait_until([&] { return !busy.beating(300ms); }, 10s)) << "the helper was not frozen";
        core.kill();
    }
    ASSERT_TRUE(std::filesystem::exists(folder.file("recovery.json")));

    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    // Taken over: still hidden, still frozen, and core knows it.
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
    EXPECT_TRUE(busy.none_visible());
    EXPECT_FALSE(busy.beating(500ms));
    EXPECT_NE(folder.log_text().find("上次异常退出后接管隐藏记录：2 个窗口核对无误，继续保持隐藏"), std::string::npos);

    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }));
    EXPECT_TRUE(busy.beating(5s)) << "the helper was not thawed";
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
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

// Logging off: a frozen program cannot answer the system and a hidden
// window's question cannot be seen, so core gives everything back when the
// system asks, runs on if the end is cancelled, and stops when it comes.
TEST(CoreEndToEnd, EndOfSessionGivesEverythingBackFirst) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(true));
    BusyWindows busy(L"VeilmarkE2E", 2);
    ASSERT_TRUE(busy.ready());
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    HWND agent = find_agent_window();
    ASSERT_TRUE(agent);

    auto hide_and_freeze = [&] {
        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        EXPECT_TRUE(wait_until([&] { return busy.none_visible(); }));
        EXPECT_TRUE(wait_until([&] { return !busy.beating(300ms); }, 10s)) << "the helper was not frozen";
    };
    hide_and_freeze();

    DWORD_PTR answer = 0;
    ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.beating(5s)) << "the helper was not thawed before the answer";

    // The end is cancelled: core runs on and can hide and freeze again.
    ASSERT_TRUE(send_to_agent(agent, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, answer));
    EXPECT_TRUE(core.running());
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    hide_and_freeze();

    // The end comes.
    ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.beating(5s));
    send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（系统注销或关机）"), std::string::npos);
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

}  // namespace
}  // namespace veilmark
