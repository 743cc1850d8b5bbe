// Veilmark.exe beside a slow program, whose windows take longer to hide and
// come back than core's wait for them: no program is frozen while a window
// of it that core sent away still shows, and the end of the session during
// a restore's wait gives back everything else before the system hears the
// answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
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
using testing::CoreFolder;
using testing::find_agent_window;
using testing::handle_list;
using testing::occurrences;
using testing::reply;
using testing::send_to_agent;
using testing::test_config;
using testing::wait_until;

// 150 windows that take 60 ms each to hide: the hide's wait for them ends
// (after 5 s) with dozens still on screen. The program runs on until the
// last of them has gone, and is frozen only then; the tray and get_state
// say hidden all along, and a show brings everything back running.
TEST(CoreSlowWindows, AProgramIsFrozenOnlyOnceItsLastWindowHasGone) {
    CoreFolder folder;
    BusyWindows slow(L"VeilmarkE2E", 150, false, 120s, {}, 60ms);
    ASSERT_TRUE(slow.ready());
    testing::write_file_text(folder.file("config.json"), test_config(true));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    // While any window still shows, the program must be running. The
    // heartbeat moves every few milliseconds, so a frozen program is told
    // apart within the look.
    std::size_t looks_with_windows_showing = 0;
    std::size_t frozen_with_windows_showing = 0;  // 1 once seen
    std::size_t showing_at_first_fault = 0;
    const bool all_gone = wait_until(
        [&] {
            const std::size_t showing = slow.visible_count();
            if (showing == 0) return true;
            ++looks_with_windows_showing;
            if (!slow.beating(300ms) && slow.visible_count() > 0) {
                frozen_with_windows_showing = 1;
                showing_at_first_fault = showing;
                return true;  // a frozen program's windows stay
            }
            return false;
        },
        120s);
    EXPECT_GT(looks_with_windows_showing, 0u) << "the windows were gone before the first look";
    ASSERT_EQ(frozen_with_windows_showing, 0u)
        << "the program was frozen with " << showing_at_first_fault << " of its windows still on screen";
    ASSERT_TRUE(all_gone) << slow.visible_count() << " windows still showing";
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");

    // Its last window gone, the freeze follows.
    EXPECT_TRUE(wait_until([&] { return !slow.beating(300ms); }, 60s)) << "the program was never frozen";
    const std::string log = folder.log_text();
    EXPECT_NE(log.find("仍有窗口未完成隐藏，先不冻结、静音或降低能效"), std::string::npos) << log;
    EXPECT_NE(log.find("窗口已全部隐去，补上此前暂缓的冻结、静音或降低能效"), std::string::npos) << log;

    testing::show_all_back_running_then_quit(slow, core, folder, 60s);
}

// Whether, at two looks in a row, the program shows a window while its
// heartbeat stands still: frozen with a window on screen. One look alone
// could be a heartbeat thread that a busy machine did not run for a moment.
bool frozen_with_windows_showing(const BusyWindows& program) {
    for (int look = 0; look < 2; ++look)
        if (program.process_windows_showing() == 0 || program.beating(300ms)) return false;
    return true;
}

// Watches a program until `done` holds: it must never be frozen while a
// window of it shows. Returns false (and the number of windows showing) at
// the first such look.
template <typename Done>
bool never_frozen_on_screen_until(const BusyWindows& program, Done done, std::chrono::milliseconds limit,
                                  std::size_t& showing_at_fault) {
    bool fault = false;
    const bool finished = wait_until(
        [&] {
            if (done()) return true;
            if (frozen_with_windows_showing(program)) {
                fault = true;
                showing_at_fault = program.process_windows_showing();
                return true;
            }
            return false;
        },
        limit);
    return !fault && finished;
}

// A program hidden and frozen, shown (its windows come back slower than the
// show waits for them), and hidden again half a second after the show was
// answered, while shows are still queued in it: the second
// hide takes every window, also those whose show had not landed yet, and
// the program is frozen only once all of them have gone; `show` brings all
// 138 back running.
TEST(CoreSlowWindows, AHideRightAfterAShowFreezesTheProgramOnlyOnceEveryWindowHasGone) {
    CoreFolder folder;
    BusyWindows slow(L"VeilmarkE2E", 138,
                     BusyWindows::Options{.ready_limit = 120s, .hide_delay = 60ms, .show_delay = 50ms});
    ASSERT_TRUE(slow.ready());
    testing::write_file_text(folder.file("config.json"), test_config(true));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    ASSERT_TRUE(wait_until([&] { return slow.none_visible(); }, 120s)) << slow.visible_count() << " still showing";
    ASSERT_TRUE(wait_until([&] { return !slow.beating(300ms); }, 60s)) << "the program was never frozen";

    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    Sleep(500);
    const std::size_t showing_at_hide = slow.visible_count();
    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    std::size_t showing_at_fault = 0;
    const bool sound = never_frozen_on_screen_until(
        slow, [&] { return slow.none_visible() && !slow.beating(300ms); }, 180s, showing_at_fault);
    EXPECT_TRUE(sound) << (showing_at_fault > 0 ? "frozen with " + std::to_string(showing_at_fault) +
                                                      " of its windows on screen"
                                                : std::to_string(slow.visible_count()) + " windows still showing, " +
                                                      (slow.beating(300ms) ? "running" : "frozen"))
                       << " (" << showing_at_hide << " showed when the second hide came)\n"
                       << folder.log_text();

    testing::show_all_back_running_then_quit(slow, core, folder, 120s);
}

// While the freeze of a slow program waits for its windows to go, the
// program opens a window of its own: it is not frozen while that window
// shows, even once every hidden window has gone, and is once it has closed.
TEST(CoreSlowWindows, AProgramShowingAWindowOfItsOwnDuringTheHoldIsNotFrozen) {
    CoreFolder folder;
    BusyWindows slow(L"VeilmarkE2E", 100,
                     BusyWindows::Options{.ready_limit = 120s, .hide_delay = 60ms, .with_controls = true});
    ASSERT_TRUE(slow.ready());
    testing::write_file_text(folder.file("config.json"), test_config(true));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    ASSERT_GT(slow.visible_count(), 0u) << "every window had gone before the hold: 6 s of hides are slower than that";
    // Opened at once, not behind the hides still queued in the program.
    slow.toggle_extra_window();
    ASSERT_TRUE(wait_until([&] { return slow.extra_window_showing(); }, 30s))
        << "the program's own window did not open";
    ASSERT_TRUE(wait_until([&] { return slow.none_visible(); }, 120s)) << slow.visible_count() << " still showing";

    // Long past the last hidden window, while the agent keeps looking.
    for (int look = 0; look < 10; ++look) {
        ASSERT_GT(slow.process_windows_showing(), 0u);
        ASSERT_FALSE(frozen_with_windows_showing(slow)) << "frozen with its own window on screen";
    }
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");

    slow.toggle_extra_window();  // closed: the freeze follows
    EXPECT_TRUE(wait_until([&] { return !slow.beating(300ms); }, 60s)) << "the program was never frozen";
    testing::show_all_back_running_then_quit(slow, core, folder, 60s);
}

// How often core's log says that core has seen every command it gave land
// (it writes so each time its follow-up of them ends).
std::size_t commands_landed(const CoreFolder& folder) {
    return occurrences(folder.log_text(), "核心发出的窗口显示与隐藏命令均已生效，不再跟踪");
}
// Whether it says so more often than `before` within the time.
bool commands_land_after(const CoreFolder& folder, std::size_t before) {
    return wait_until([&] { return commands_landed(folder) > before; }, 60s);
}

// A slow program's windows come back only after core's show has stopped
// waiting for them. Once they all show (and core has seen them land), the
// program hides some of them itself, as a program that closes to its tray
// icon does, with no command of core's in between. Those windows are the
// program's: the end of the session does not wait for them, the next hide
// takes them as invisible before it, and the show after it leaves them
// hidden. Without the program's own hides, every window comes back.
TEST(CoreSlowWindows, WindowsTheProgramHidItselfAfterALateShowAreLeftToIt) {
    for (const int hidden_by_itself : {3, 0}) {
        SCOPED_TRACE(std::to_string(hidden_by_itself) + " hidden by the program itself");
        constexpr int kWindows = 70;  // 7 s to come back: longer than the show waits
        CoreFolder folder;
        BusyWindows slow(L"VeilmarkE2E", kWindows,
                         BusyWindows::Options{.ready_limit = 120s, .hide_delay = 100ms, .show_delay = 100ms,
                                              .with_controls = true});
        ASSERT_TRUE(slow.ready());
        testing::write_file_text(folder.file("config.json"), test_config(true));
        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        HWND agent = find_agent_window();
        ASSERT_NE(agent, nullptr);

        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        ASSERT_TRUE(wait_until([&] { return slow.none_visible(); }, 120s)) << slow.visible_count() << " showing";
        ASSERT_TRUE(wait_until([&] { return !slow.beating(300ms); }, 60s)) << "the program was never frozen";
        ASSERT_TRUE(commands_land_after(folder, 0));
        const std::size_t landed_before = commands_landed(folder);
        EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
        ASSERT_LT(slow.visible_count(), static_cast<std::size_t>(kWindows)) << "every show had landed at the answer";
        ASSERT_TRUE(wait_until([&] { return slow.all_visible(); }, 120s)) << slow.visible_count() << " showing";
        ASSERT_TRUE(commands_land_after(folder, landed_before)) << "core stopped following the shows it gave";

        std::vector<HWND> hidden_by_program;
        for (int i = 0; i < hidden_by_itself; ++i) {
            slow.hide_one_itself();
            const std::size_t left = static_cast<std::size_t>(kWindows - i - 1);
            ASSERT_TRUE(wait_until([&] { return slow.visible_count() == left; }, 30s)) << slow.visible_count();
        }
        for (HWND window : slow.windows())
            if (!IsWindowVisible(window)) hidden_by_program.push_back(window);
        ASSERT_EQ(hidden_by_program.size(), static_cast<std::size_t>(hidden_by_itself));

        // The end of the session, asked and then cancelled: nothing core
        // gave is still on its way, so nothing is waited for.
        const std::string not_shown = "个窗口在所属程序解冻后仍未显示出来";
        const std::size_t not_shown_before = occurrences(folder.log_text(), not_shown);
        DWORD_PTR answer = 0;
        const ULONGLONG asked = GetTickCount64();
        ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
        const ULONGLONG answered_after_ms = GetTickCount64() - asked;
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        EXPECT_EQ(occurrences(folder.log_text(), not_shown), not_shown_before)
            << "the question waited for windows the program hid itself (answered after " << answered_after_ms
            << " ms)";
        send_to_agent(agent, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, answer);

        const std::size_t shown_by_core = static_cast<std::size_t>(kWindows - hidden_by_itself);
        const std::size_t landed_at_hide = commands_landed(folder);
        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        ASSERT_TRUE(wait_until([&] { return slow.none_visible(); }, 120s)) << slow.visible_count() << " showing";
        ASSERT_TRUE(commands_land_after(folder, landed_at_hide));
        const std::size_t landed_at_show = commands_landed(folder);
        EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
        EXPECT_TRUE(wait_until([&] { return slow.visible_count() >= shown_by_core; }, 120s))
            << slow.visible_count() << " of " << shown_by_core << " came back";
        EXPECT_TRUE(commands_land_after(folder, landed_at_show));
        for (HWND window : hidden_by_program)
            EXPECT_FALSE(IsWindowVisible(window)) << "core showed a window that its program had hidden itself";
        EXPECT_EQ(slow.visible_count(), shown_by_core);
        EXPECT_TRUE(slow.beating(5s)) << "the program was left frozen";
        testing::quit_and_expect_a_clean_end(core, folder);
    }
}

// The end of the session while a show waits for a slow program's windows:
// every window the show had sent back is on its way, also those of a
// program that takes a moment for each. The question is answered once they
// have come back (the slow program's within the bound), not before.
TEST(CoreSlowWindows, EndOfSessionDuringAShowsWaitAnswersOnceItsWindowsAreBack) {
    CoreFolder folder;
    BusyWindows slow(L"VeilmarkE2E-A", 150, BusyWindows::Options{.ready_limit = 120s, .show_delay = 60ms});
    BusyWindows steady(L"VeilmarkE2E-B", 10, BusyWindows::Options{.show_delay = 100ms});
    ASSERT_TRUE(slow.ready() && steady.ready());
    testing::write_file_text(folder.file("config.json"), test_config(false));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    HWND agent = find_agent_window();
    ASSERT_NE(agent, nullptr);

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    ASSERT_TRUE(wait_until([&] { return slow.none_visible() && steady.none_visible(); }, 60s));

    DWORD_PTR answer = 0;
    {
        testing::PipeConnection connection;
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send("{\"cmd\":\"show\"}\n"));
        ASSERT_TRUE(wait_until([&] { return slow.visible_count() > 0; }, 30s)) << "the show did not start";
        ASSERT_TRUE(slow.visible_count() < 150u) << "the show had ended before the question";
        // The show's client hears its ok while the question is handled; read
        // as it comes (core does not keep an answered connection for long).
        std::optional<std::string> show_reply;
        std::thread reader([&] { show_reply = connection.read_line(); });
        const bool answered = send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer);
        const std::size_t steady_at_answer = steady.visible_count();
        reader.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        EXPECT_EQ(steady_at_answer, 10u) << "the answer came before the windows on their way were back";
        EXPECT_EQ(show_reply, std::optional<std::string>(R"({"type":"ok"})"));
    }
    send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0)) << "core did not stop";
    EXPECT_TRUE(wait_until([&] { return slow.all_visible() && steady.all_visible(); }, 60s));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
}

// Two programs hidden and frozen; the recovery tool gives back one window of
// the slow one, whose windows take longer to come back than the restore
// waits. The end of the session comes during that wait: before the question
// is answered, the other program is visible and running and nothing is left
// to recover; the slow one's windows, already on their way, all come back.
TEST(CoreSlowWindows, EndOfSessionDuringAReleasesWaitGivesBackEverythingElseFirst) {
    CoreFolder folder;
    BusyWindows slow(L"VeilmarkE2E-A", 150, false, 120s, {}, 60ms);
    BusyWindows other(L"VeilmarkE2E-B", 2);
    ASSERT_TRUE(slow.ready() && other.ready());
    testing::write_file_text(folder.file("config.json"), test_config(true));
    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    HWND agent = find_agent_window();
    ASSERT_NE(agent, nullptr);

    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    ASSERT_TRUE(wait_until([&] { return slow.none_visible() && other.none_visible(); }, 120s));
    ASSERT_TRUE(wait_until([&] { return !slow.beating(300ms) && !other.beating(300ms); }, 60s))
        << "the programs were not frozen";

    DWORD_PTR answer = 0;
    {
        testing::PipeConnection connection;
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send(R"({"cmd":"release_windows","hwnds":[)" + handle_list(slow.windows()[0]) +
                                    "]}\n"));
        // The release is under way: its first windows are back.
        ASSERT_TRUE(wait_until([&] { return slow.visible_count() > 0; }, 30s)) << "the release did not start";
        ASSERT_TRUE(slow.visible_count() < 150u) << "the release had ended before the question";

        ASSERT_TRUE(send_to_agent(agent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        EXPECT_TRUE(other.all_visible()) << "the other program's windows were still hidden at the answer";
        EXPECT_TRUE(other.beating(5s)) << "the other program was still frozen at the answer";
        EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")))
            << "something was still held when the system heard that the session may end";
        EXPECT_EQ(connection.read_line(), std::optional<std::string>(R"({"type":"ok"})"));
    }
    send_to_agent(agent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, answer);
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0)) << "core did not stop";
    EXPECT_TRUE(wait_until([&] { return slow.all_visible(); }, 60s)) << "the slow program's windows stayed hidden";
    EXPECT_TRUE(slow.beating(5s));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_NE(folder.log_text().find("[EXIT] 核心正常退出（系统注销或关机）"), std::string::npos);
}

}  // namespace
}  // namespace veilmark
