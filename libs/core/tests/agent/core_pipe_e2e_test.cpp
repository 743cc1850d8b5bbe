// Veilmark.exe end to end under Wine, its pipe commands and its stops: each
// test runs it from a program folder of its own, talks to it over the real
// pipe and watches a helper program's windows and heartbeat. The pipe and
// mutex names are fixed, so these tests use the desktop alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_process.hpp"
#include "e2e_steps.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::BusyWindows;
using testing::ChildProcess;
using testing::CoreBesideWindows;
using testing::CoreFolder;
using testing::find_agent_window;
using testing::freeze_a_helper_copy_with_scope;
using testing::handle_list;
using testing::hide_and_wait_frozen;
using testing::kHideOnlyHotkey;
using testing::release_and_expect_all_running;
using testing::reply;
using testing::send_to_agent;
using testing::Suspended;
using testing::test_config;
using testing::wait_until;

TEST(CoreEndToEnd, EveryPipeCommandGetsItsReply) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    // Found first by a program that looks for the task scheduler's tool by
    // its bare name; core must take the one of the system folder.
    std::filesystem::copy_file(testing::program_path("schtasks_marker"), folder.file("schtasks.exe"));
    BusyWindows busy(L"VeilmarkE2E", 2);
    ASSERT_TRUE(busy.ready());
    // Not elevated, so that open_settings starts the settings program as it is
    // (get_status still reports IsUserAnAdmin, which Wine keeps true).
    ChildProcess core = testing::start_core_and_wait(folder, true);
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
    EXPECT_FALSE(std::filesystem::exists(folder.file("schtasks-ran.txt"))) << "a schtasks.exe beside core ran";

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

// A window command that first waits behind other window work and then has
// long work of its own: a hotkey hide of a slow program's windows is under
// way when the recovery tool adopts the windows of another slow program
// (each window of both takes a quarter of a second to hide). The adoption
// waits for the hide's batch, then for its own, past the pipe's reply limit
// in all: it is answered `ok` in time all the same, and every window ends
// hidden, then shown again. (Pipe requests never wait behind each other:
// the pipe thread serves one client at a time and hands over a line only
// once the one before it is answered, so its time starts then. What a
// request waits behind is the agent's own work, such as a hotkey's.)
TEST(CoreEndToEnd, AWindowCommandQueuedBehindSlowWindowsIsAnsweredInTime) {
    // Each program takes longer to hide all its windows than a batch waits.
    constexpr int kWindows = 30;
    constexpr auto kHideDelay = 250ms;
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    // A copy under a name of its own, so that the process rule leaves it to the adoption.
    const std::filesystem::path adopted_program =
        folder.file("adopted-" + std::to_string(GetCurrentProcessId()) + ".exe");
    std::filesystem::copy_file(testing::program_path("busy_window_helper"), adopted_program);
    BusyWindows by_rule(L"VeilmarkSlowHide", kWindows, false, 60s, {}, kHideDelay);
    BusyWindows adopted(L"VeilmarkSlowAdopt", kWindows, false, 60s, adopted_program, kHideDelay);
    ASSERT_TRUE(by_rule.ready() && adopted.ready()) << "the helpers did not open their windows";
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    HWND agent = find_agent_window();
    ASSERT_NE(agent, nullptr);

    ASSERT_TRUE(PostMessageW(agent, WM_HOTKEY, kHideOnlyHotkey, 0));
    ASSERT_TRUE(wait_until([&] { return by_rule.visible_count() < kWindows; }, 30s)) << "the hotkey hid nothing";
    std::string handles;
    for (HWND window : adopted.windows()) handles += (handles.empty() ? "" : ",") + handle_list(window);
    EXPECT_EQ(reply(R"({"cmd":"adopt_windows","hwnds":[)" + handles + "]}"), R"({"type":"ok"})");
    std::printf("adoption answered with %zu of %d windows still to hide\n", adopted.visible_count(), kWindows);

    EXPECT_TRUE(wait_until([&] { return by_rule.none_visible() && adopted.none_visible(); }, 60s))
        << by_rule.visible_count() << " and " << adopted.visible_count() << " windows stayed visible";
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return by_rule.all_visible() && adopted.all_visible(); }, 60s))
        << by_rule.visible_count() << " and " << adopted.visible_count() << " windows came back";
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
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

// A quit and more in one write (the settings program's "quit, then ask"):
// every line is answered. Questions get their answer while core stops,
// a command that would act gets the error that core has ended.
TEST(CoreEndToEnd, AQuitAndAQuestionInOneWriteAreBothAnswered) {
    CoreBesideWindows run(true, 2);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;
    hide_and_wait_frozen(busy);

    testing::PipeConnection connection;
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("{\"cmd\":\"quit\"}\n{\"cmd\":\"get_state\"}\n{\"cmd\":\"get_status\"}\n"
                                "{\"cmd\":\"hide\"}\n"));
    EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"ok"})"));
    EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"state","hidden":false})"));
    const std::optional<std::string> status = connection.read_line();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind(R"({"type":"status","hidden":false,)", 0), 0u) << *status;
    const std::optional<std::string> refused = connection.read_line();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind(R"({"type":"error",)", 0), 0u) << *refused;
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.beating(5s)) << "the helper was left frozen";
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（配置程序发来退出命令）"), std::string::npos);
}

// A reload that cannot read config.json answers with the reload error and
// changes nothing: the hotkeys of the configuration in force stay held.
TEST(CoreEndToEnd, AFailedReloadKeepsTheConfigurationInForce) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    constexpr int kProbe = 0x5A11;
    auto hide_hotkey_free = [&] {
        // The default hide hotkey, Ctrl+Q: taken while core holds it.
        if (!RegisterHotKey(nullptr, kProbe, MOD_CONTROL | MOD_NOREPEAT, 'Q')) return false;
        UnregisterHotKey(nullptr, kProbe);
        return true;
    };
    ASSERT_FALSE(hide_hotkey_free()) << "core does not hold its hide hotkey";

    // Saved in another encoding: the file exists but cannot be read.
    testing::write_file_text(folder.file("config.json"),
                             "{\"setting\":{\"hide_current\":true},\"title\":\"\xD2\xFE\xB2\xD8\"}");
    const std::string answer = reply(R"({"cmd":"reload_config"})");
    EXPECT_EQ(answer.rfind(R"({"type":"error","message":")", 0), 0u) << answer;
    EXPECT_NE(answer.find("配置文件读写错误"), std::string::npos) << answer;
    EXPECT_FALSE(hide_hotkey_free()) << "the failed reload dropped the hotkeys";
    EXPECT_EQ(reply(R"({"cmd":"get_status"})"),
              R"({"type":"status","hidden":false,"elevated":true,"monitoring":true,"auto_hide_enabled":false})");
    EXPECT_NE(folder.log_text().find("重新加载配置失败，本次改动未生效，核心仍在用上一次加载的配置"), std::string::npos);

    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(hide_hotkey_free());
}

// A plain start and quit logs no warning and no error, except the two that
// Wine's task scheduler brings about (it says every task exists, so the
// former product's entries seem to be there and cannot be deleted).
TEST(CoreEndToEnd, APlainStartLogsNoUnexpectedWarning) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    // Time for the start-up work behind the first answer (autostart's check).
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));

    const char* expected[] = {
        "旧计划任务 TarnwickAutostart 删除失败（可能需要管理员权限），暂予保留",
        "发现旧品牌（Tarnwick）的自启注册，已迁移到新名称",
    };
    std::istringstream lines(folder.log_text());
    std::vector<std::string> unexpected;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[WARN]") == std::string::npos && line.find("[ERROR]") == std::string::npos) continue;
        if (std::ranges::any_of(expected, [&](const char* text) { return line.find(text) != std::string::npos; }))
            continue;
        unexpected.push_back(line);
    }
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, the first: " << unexpected.front();
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（配置程序发来退出命令）"), std::string::npos);
}

TEST(CoreEndToEnd, AKilledCoreLeavesItsWindowsToTheNextStart) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(true));
    BusyWindows busy(L"VeilmarkE2E", 2);
    ASSERT_TRUE(busy.ready());
    {
        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        hide_and_wait_frozen(busy);
        // The freeze was counted (the first change of a run is saved at
        // once); a reset zeroes the file and says so once.
        EXPECT_TRUE(wait_until([&] {
            return testing::read_file_text(folder.file("stats.json")).find("\"freeze_count\": 1") != std::string::npos;
        })) << testing::read_file_text(folder.file("stats.json"));
        EXPECT_EQ(reply(R"({"cmd":"reset_power_stats"})"), R"({"type":"ok"})");
        const std::string stats = testing::read_file_text(folder.file("stats.json"));
        EXPECT_NE(stats.find("\"freeze_count\": 0"), std::string::npos) << stats;
        const std::string log = folder.log_text();
        EXPECT_EQ(log.find("能效统计已清零"), log.rfind("能效统计已清零")) << "logged more than once";
        EXPECT_NE(log.find("能效统计已清零"), std::string::npos);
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

// Whether core's log tells that the process was resumed natively instead of
// by the tool: a fallback line of its own, or a place in the line of the
// processes resumed at once past the stop's deadline.
bool resumed_natively_after_the_tool(const std::string& log, DWORD pid) {
    const std::string id = std::to_string(pid);
    if (log.find("增强解冻失败，回退普通解冻 (pid=" + id + ")") != std::string::npos) return true;
    const std::string summary = "核心停止的时限已到，未再运行 pssuspend64.exe，直接恢复了 ";
    for (std::size_t at = log.find(summary); at != std::string::npos; at = log.find(summary, at + 1)) {
        const std::size_t list = log.find("(pid=", at);
        const std::size_t end = log.find(')', list);
        if (list == std::string::npos || end == std::string::npos) break;
        std::istringstream pids(log.substr(list + 5, end - list - 5));
        for (std::string item; std::getline(pids, item, ',');)
            if (item.erase(0, item.find_first_not_of(' ')) == id) return true;
    }
    return false;
}

// The suspend tool freezes but never finishes a resume: the quit's tool runs
// share one deadline well within the stop's wait, and the native resume
// behind each one thaws the process, so nothing is left frozen or recorded.
TEST(CoreEndToEnd, AHungResumeToolStillLeavesNothingFrozenAtQuit) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(true, true));
    std::filesystem::copy_file(testing::program_path("stuck_pssuspend"), folder.file("pssuspend64.exe"));
    BusyWindows first(L"VeilmarkE2E-A", 1);
    BusyWindows second(L"VeilmarkE2E-B", 1);
    ASSERT_TRUE(first.ready() && second.ready());
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return first.none_visible() && second.none_visible(); }));
    EXPECT_TRUE(wait_until([&] { return !first.beating(300ms) && !second.beating(300ms); }, 10s))
        << "the tool did not freeze the helpers";

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(60s), std::optional<DWORD>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(first.all_visible() && second.all_visible());
    EXPECT_TRUE(first.beating(5s) && second.beating(5s)) << "a helper was left frozen";
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    // Each was resumed natively: after its own hung run, or, once the
    // deadline had passed, with the others left, named in one line.
    const std::string log = folder.log_text();
    for (const DWORD pid : {first.pid(), second.pid()})
        EXPECT_TRUE(resumed_natively_after_the_tool(log, pid)) << pid << "\n" << log;
}

// The program shows a window just as it is frozen (here the suspend tool
// brings one of its hidden windows back first): the effects worker undoes
// the suspend at once and hands the freeze back to core, which holds it
// with recovery.json no longer naming the process as frozen (a crash now
// resumes nothing), and the program runs while that window shows. Once the
// window has gone again, the freeze follows, recovery.json naming it first;
// `show` brings everything back running.
TEST(CoreEndToEnd, AFreezeThatMeetsAWindowIsHeldOutOfRecoveryJsonUntilTheWindowGoes) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(true, true));
    std::filesystem::copy_file(testing::program_path("window_showing_pssuspend"), folder.file("pssuspend64.exe"));
    BusyWindows busy(L"VeilmarkE2E", 3);
    ASSERT_TRUE(busy.ready());
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    ASSERT_TRUE(wait_until(
        [&] { return folder.log_text().find("冻结未执行，改为暂缓") != std::string::npos; }, 30s))
        << "core did not hold the freeze the worker handed back\n" << folder.log_text();
    EXPECT_NE(folder.log_text().find("冻结后进程又显示了窗口，已立即恢复"), std::string::npos);
    EXPECT_EQ(busy.visible_count(), 1u);
    EXPECT_TRUE(busy.beating(5s)) << "frozen with a window on screen";
    // Core rewrites the file right after its line, which a busy machine may
    // hold up for a while.
    std::string held_file;
    EXPECT_TRUE(wait_until([&] {
        held_file = testing::read_file_text(folder.file("recovery.json"));
        return held_file.find(R"("frozen": [])") != std::string::npos;
    })) << held_file;

    for (HWND window : busy.windows())
        if (IsWindowVisible(window)) ShowWindowAsync(window, SW_HIDE);
    ASSERT_TRUE(wait_until([&] { return busy.none_visible(); }));
    EXPECT_TRUE(wait_until([&] { return !busy.beating(300ms); }, 30s)) << "the freeze never followed";
    const std::string frozen_file = testing::read_file_text(folder.file("recovery.json"));
    EXPECT_EQ(frozen_file.find(R"("frozen": [])"), std::string::npos) << frozen_file;
    EXPECT_NE(frozen_file.find(R"("pid": )" + std::to_string(busy.pid())), std::string::npos) << frozen_file;

    testing::show_all_back_running_then_quit(busy, core, folder, 30s);
}

// The recovery tool gives a window back whose program's freezing scope also
// froze a child with no window: the child runs again with it.
TEST(CoreEndToEnd, ReleasingAWindowThawsTheWindowlessChildItsScopeFroze) {
    for (const std::string scope : {"tree", "image"}) {
        SCOPED_TRACE(scope);
        CoreFolder folder;
        const std::filesystem::path program = freeze_a_helper_copy_with_scope(folder, scope);
        BusyWindows busy(L"VeilmarkE2E", 1, true, 20s, program);
        ASSERT_TRUE(busy.ready());
        ASSERT_TRUE(busy.child_beating(10s)) << "the child did not start";
        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        hide_and_wait_frozen(busy);
        EXPECT_TRUE(wait_until([&] { return !busy.child_beating(300ms); }, 10s)) << "the child was not frozen";

        release_and_expect_all_running(busy);
        EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
        EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    }
}

// The same when core was killed after the hide and started again: the new
// run takes the window over with its frozen program and child, and a
// release of the window still gives back the child its scope froze.
TEST(CoreEndToEnd, AReleaseAfterARestartThawsTheWindowlessChildItsScopeFroze) {
    for (const std::string scope : {"tree", "image"}) {
        SCOPED_TRACE(scope);
        CoreFolder folder;
        const std::filesystem::path program = freeze_a_helper_copy_with_scope(folder, scope);
        BusyWindows busy(L"VeilmarkE2E", 1, true, 20s, program);
        ASSERT_TRUE(busy.ready());
        ASSERT_TRUE(busy.child_beating(10s)) << "the child did not start";
        {
            ChildProcess core = testing::start_core_and_wait(folder);
            ASSERT_TRUE(core.running());
            hide_and_wait_frozen(busy);
            EXPECT_TRUE(wait_until([&] { return !busy.child_beating(300ms); }, 10s)) << "the child was not frozen";
            core.kill();
        }
        ASSERT_TRUE(std::filesystem::exists(folder.file("recovery.json")));

        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
        EXPECT_TRUE(busy.none_visible());
        EXPECT_FALSE(busy.child_beating(500ms)) << "the child was thawed at the takeover";

        release_and_expect_all_running(busy);
        EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
        EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
        EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    }
}

// The starts of the stand-in suspend tool with "-r" at or after the given
// tick (GetTickCount64), from the notes it leaves beside itself.
std::size_t resume_tool_starts_since(const CoreFolder& folder, ULONGLONG since) {
    std::size_t count = 0;
    std::istringstream lines(testing::read_file_text(folder.file("pssuspend-runs.txt")));
    ULONGLONG tick = 0;
    std::string kind;
    std::string pid;
    while (lines >> tick >> kind >> pid)
        if (kind == "r" && tick >= since) ++count;
    return count;
}

// Programs frozen by a suspend tool that hangs on every resume.
class HungToolPrograms {
public:
    HungToolPrograms(const CoreFolder& folder, int count) {
        testing::write_file_text(folder.file("config.json"), test_config(true, true));
        std::filesystem::copy_file(testing::program_path("stuck_pssuspend"), folder.file("pssuspend64.exe"));
        // One after another (many Wine programs starting at once can fail to
        // make their windows), each given a generous time on a busy machine.
        for (int i = 0; i < count; ++i)
            programs_.push_back(std::make_unique<BusyWindows>(L"VeilmarkE2E-" + std::to_wstring(i), 1, false, 60s));
    }
    template <typename Condition>
    bool all(Condition condition) const {
        return std::ranges::all_of(programs_, [&](const auto& program) { return condition(*program); });
    }
    bool ready() const { return all([](const BusyWindows& b) { return b.ready(); }); }
    bool all_beating(std::chrono::milliseconds within) const {
        return all([&](const BusyWindows& b) { return b.beating(within); });
    }
    void hide_and_wait_frozen() const {
        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        EXPECT_TRUE(wait_until([&] { return all([](const BusyWindows& b) { return b.none_visible(); }); }, 60s));
        EXPECT_TRUE(wait_until([&] { return all([](const BusyWindows& b) { return !b.beating(200ms); }); }, 180s))
            << "the tool did not freeze every program";
    }

    // For a failure message: each program whose window is not shown, with
    // whether the program still runs and its window still exists (a program
    // that has ended has no window to show).
    std::string hidden_windows() const {
        std::string out;
        for (std::size_t i = 0; i < programs_.size(); ++i) {
            const BusyWindows& program = *programs_[i];
            if (program.all_visible()) continue;
            HWND window = program.windows().empty() ? nullptr : program.windows()[0];
            out += "\n  program " + std::to_string(i) + " (pid " + std::to_string(program.pid()) + "): " +
                   (program.running() ? "running" : "ended") + ", window " +
                   (window && IsWindow(window) ? "exists, hidden" : "gone");
        }
        return out;
    }

private:
    std::vector<std::unique_ptr<BusyWindows>> programs_;
};

// Dozens of programs and a hung resume tool at quit: once half the stop's
// wait has passed, the tool is never started again and the rest resume
// natively at once.
TEST(CoreEndToEnd, QuitWithManyFrozenProgramsStartsNoToolPastTheDeadline) {
    CoreFolder folder;
    HungToolPrograms programs(folder, 24);
    ASSERT_TRUE(programs.ready());
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    programs.hide_and_wait_frozen();

    const ULONGLONG quit_started = GetTickCount64();
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(60s), std::optional<DWORD>(0));
    EXPECT_LT(GetTickCount64() - quit_started, 10000u);
    EXPECT_EQ(resume_tool_starts_since(folder, quit_started + 5500), 0u)
        << "the tool was started after the stop's deadline";
    // A run ended at once may not get as far as its note: core's log names
    // every run that failed; only the first, hung one may.
    const std::string log = folder.log_text();
    std::size_t failed_runs = 0;
    for (std::size_t at = log.find("pssuspend64 执行失败"); at != std::string::npos;
         at = log.find("pssuspend64 执行失败", at + 1))
        ++failed_runs;
    EXPECT_LE(failed_runs, 1u) << "the tool was started after the stop's deadline";
    EXPECT_TRUE(programs.all_beating(5s)) << "a program was left frozen";
    EXPECT_TRUE(wait_until([&] { return programs.all([](const BusyWindows& b) { return b.all_visible(); }); }, 10s))
        << "a program runs again with its window still hidden:" << programs.hidden_windows();
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
}

// taskkill without /F (like an installer) asks core's windows to close:
// core stops in order, and everything it held comes back.
TEST(CoreEndToEnd, ClosingTheAgentWindowIsAnOrderlyStop) {
    CoreBesideWindows run(true, 2);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;
    hide_and_wait_frozen(busy);
    ASSERT_TRUE(std::filesystem::exists(folder.file("recovery.json")));

    wchar_t system_folder[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
    ChildProcess taskkill(std::filesystem::path(system_folder) / "taskkill.exe", L"/PID " + std::to_wstring(core.pid()),
                          folder.path());
    ASSERT_TRUE(taskkill.started());
    EXPECT_TRUE(taskkill.wait(20s).has_value());

    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.running());
    EXPECT_TRUE(busy.beating(5s)) << "the helper was left frozen";
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（收到关闭请求（如 taskkill））"), std::string::npos)
        << folder.log_text();
}

// A window hidden by someone else whose program is frozen: the recovery tool
// gives it back without core waiting on the frozen program.
TEST(CoreEndToEnd, ReleasingAFrozenProgramsWindowKeepsCoreResponsive) {
    CoreBesideWindows run(false, 1);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;
    HWND window = busy.windows()[0];
    ShowWindow(window, SW_HIDE);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(window); }));
    {
        Suspended frozen(busy.pid());
        ASSERT_TRUE(frozen.held());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(reply(R"({"cmd":"release_windows","hwnds":[)" + handle_list(window) + "]}"), R"({"type":"ok"})");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
        EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    }
    // Thawed, the program acts on the posted command.
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
}

// A trigger that arrives while the stop runs finds hiding closed.
TEST(CoreEndToEnd, AHotkeyRightAfterQuitHidesNothing) {
    CoreBesideWindows run(false, 2);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;

    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_TRUE(PostMessageW(agent, WM_HOTKEY, kHideOnlyHotkey, 0));
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
}

// Logging off: a frozen program cannot answer the system and a hidden
// window's question cannot be seen, so core gives everything back when the
// system asks, runs on if the end is cancelled, and stops when it comes.
TEST(CoreEndToEnd, EndOfSessionGivesEverythingBackFirst) {
    CoreBesideWindows run(true, 2);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;

    hide_and_wait_frozen(busy);

    DWORD_PTR answer = 0;
    ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.beating(5s)) << "the helper was not thawed before the answer";
    // Between the question and the end nothing hides (the pipe request is
    // served after the hotkey).
    EXPECT_TRUE(PostMessageW(agent, WM_HOTKEY, kHideOnlyHotkey, 0));
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    EXPECT_TRUE(busy.all_visible());

    // The end is cancelled: core runs on and can hide and freeze again.
    ASSERT_TRUE(send_to_agent(agent, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, answer));
    EXPECT_TRUE(core.running());
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    hide_and_wait_frozen(busy);

    // The end comes.
    ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.beating(5s));
    EXPECT_TRUE(PostMessageW(agent, WM_HOTKEY, kHideOnlyHotkey, 0));
    send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（系统注销或关机）"), std::string::npos);
}

// The tray menu opened by its callback message (a right click with the
// default actions), as the user opens it.
constexpr UINT kTrayCallback = WM_APP + 2;

// The popup menu core shows, when it is on screen.
HWND open_menu_of(DWORD pid) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    DWORD owner = 0;
    if (menu) GetWindowThreadProcessId(menu, &owner);
    return menu && owner == pid && IsWindowVisible(menu) ? menu : nullptr;
}

// Logging off while the tray menu is open: the menu closes and the end of
// the session is handled as without it.
TEST(CoreEndToEnd, EndOfSessionWithTheTrayMenuOpenGivesEverythingBack) {
    CoreBesideWindows run(true, 2);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;
    hide_and_wait_frozen(busy);

    ASSERT_TRUE(PostMessageW(agent, kTrayCallback, 0, WM_RBUTTONUP));
    ASSERT_TRUE(wait_until([&] { return open_menu_of(core.pid()) != nullptr; }, 10s)) << "the tray menu did not open";

    DWORD_PTR answer = 0;
    ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    EXPECT_TRUE(busy.all_visible()) << "the windows stayed hidden";
    EXPECT_TRUE(busy.beating(5s)) << "the helper was not thawed before the answer";
    EXPECT_TRUE(wait_until([&] { return open_menu_of(core.pid()) == nullptr; }, 10s)) << "the menu stayed open";

    send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0)) << "core did not stop";
    EXPECT_TRUE(busy.all_visible());
    EXPECT_TRUE(busy.beating(5s));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（系统注销或关机）"), std::string::npos);
}

// The end of the session while a hide waits for a hung program's windows:
// it is handled at once, within the wait. Everything is back (nothing is
// left to recover) when the question is answered, and core stops.
TEST(CoreEndToEnd, EndOfSessionDuringAHidesWindowWaitIsHandledWithinIt) {
    CoreBesideWindows run(true, 2);
    ASSERT_TRUE(run.ready());
    auto& [folder, busy, core, agent] = run;
    DWORD_PTR answer = 0;
    {
        // Hung: the hide waits for windows that do not come round.
        Suspended hung(busy.pid());
        ASSERT_TRUE(hung.held());
        ASSERT_TRUE(PostMessageW(agent, WM_HOTKEY, kHideOnlyHotkey, 0));
        // recovery.json is written right before the windows are hidden.
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(folder.file("recovery.json")); }, 10s));
        ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json"))) << "something was still held";
        send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    }
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0)) << "core did not stop";
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }, 10s)) << "the windows stayed hidden";
    EXPECT_TRUE(busy.beating(5s)) << "the helper was left frozen";
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（系统注销或关机）"), std::string::npos);
}

// The end of the session while a pipe hide waits for a slow program's
// windows (each takes 60 ms to hide, so the wait for 150 of them runs to
// its limit): from the question on nothing more is hidden or frozen, the
// command queued behind the hide gets the error that core has ended, and
// everything is given back before the question is answered.
TEST(CoreEndToEnd, EndOfSessionDuringAPipeHideStopsItAndGivesEverythingBackFirst) {
    CoreFolder folder;
    BusyWindows busy(L"VeilmarkE2E", 150, false, 120s, {}, 60ms);
    ASSERT_TRUE(busy.ready());
    testing::write_file_text(folder.file("config.json"), test_config(true));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    HWND agent = find_agent_window();
    ASSERT_NE(agent, nullptr);

    DWORD_PTR answer = 0;
    {
        testing::PipeConnection connection;
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send("{\"cmd\":\"hide\"}\n{\"cmd\":\"show\"}\n{\"cmd\":\"get_state\"}\n"));
        // The hide is under way: its first windows are gone.
        ASSERT_TRUE(wait_until([&] { return busy.visible_count() <= 140; }, 30s)) << "the hide did not start";

        ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")))
            << "something was still held when the system heard that the session may end";

        EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"ok"})"));
        const std::optional<std::string> refused = connection.read_line();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->rfind(R"({"type":"error",)", 0), 0u) << "the show behind the hide ran: " << *refused;
        EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"state","hidden":false})"));
    }
    send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0)) << "core did not stop";
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));

    // The slow program works through the hides it had been given, then the
    // shows; it was never frozen.
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }, 60s)) << "the windows stayed hidden";
    EXPECT_TRUE(busy.beating(5s));
    const std::string log = folder.log_text();
    EXPECT_EQ(log.find("冻结成功"), std::string::npos) << "the program was frozen after the question";
    EXPECT_NE(log.find("[EXIT] 核心正常退出（系统注销或关机）"), std::string::npos);
}

}  // namespace
}  // namespace veilmark
