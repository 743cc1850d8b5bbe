// Veilmark.exe killed in the middle of its work and started again: what the
// next start takes over from recovery.json, and that everything core sent
// away still comes back.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core_process.hpp"
#include "e2e_steps.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::BusyWindows;
using testing::ChildProcess;
using testing::CoreFolder;
using testing::reply;
using testing::Suspended;
using testing::test_config;
using testing::wait_until;

// Core is killed while its program has not carried out every hide sent to
// it yet (a slow program, or one that does not respond). The hides left
// land after the next start has looked at the windows: the start sends each
// window it finds still showing its restore behind the hide, and `show`
// brings back the ones it took over, so every window of the program ends
// visible. The program is held stopped across the restart, so that the
// start finds hides still on their way however fast the machine is.
TEST(CoreRestart, EveryWindowAHideWasSentToComesBackAfterARestart) {
    const struct {
        const char* name;
        int windows;
        std::chrono::milliseconds hide_delay;  // per window
        bool stopped_before_the_hide;
    } cases[] = {
        {"a slow program, killed after its first hides", 300, 20ms, false},
        {"a program stopped before the hide", 3, 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFolder folder;
        testing::write_file_text(folder.file("config.json"), test_config(false));
        BusyWindows busy(L"VeilmarkE2E", c.windows, false, 120s, {}, c.hide_delay);
        ASSERT_TRUE(busy.ready());
        std::optional<Suspended> stopped;
        {
            ChildProcess core = testing::start_core_and_wait(folder);
            ASSERT_TRUE(core.running());
            std::optional<testing::PipeConnection> connection;  // open until the kill
            if (c.stopped_before_the_hide) {
                stopped.emplace(busy.pid());
                ASSERT_TRUE(stopped->held());
                // Answered once the wait for the windows gave up: every hide is sent.
                EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
                EXPECT_EQ(busy.visible_count(), static_cast<std::size_t>(c.windows));
            } else {
                connection.emplace();
                ASSERT_TRUE(connection->connected());
                ASSERT_TRUE(connection->send("{\"cmd\":\"hide\"}\n"));
                const std::size_t all = static_cast<std::size_t>(c.windows);
                ASSERT_TRUE(wait_until([&] { return busy.visible_count() <= all - 10; }, 60s))
                    << "the hide did not start";
                stopped.emplace(busy.pid());
                ASSERT_TRUE(stopped->held());
            }
            core.kill();
        }
        ASSERT_TRUE(std::filesystem::exists(folder.file("recovery.json")));

        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        stopped.reset();
        EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
        EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }, 90s))
            << busy.visible_count() << " of " << c.windows << " windows visible";
        EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
        if (c.stopped_before_the_hide) {
            const std::string line = "其中 " + std::to_string(c.windows) +
                                     " 个窗口仍在原进程下显示着（当初的隐藏可能尚未生效），已补发恢复显示";
            EXPECT_NE(folder.log_text().find(line), std::string::npos) << folder.log_text();
        }
        EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
        EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
        EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    }
}

// Core started from the folder hides the 20 windows of a gated helper and is
// killed once 10 of the hides have landed: the other 10 stay queued.
void kill_core_half_way_through_a_hide(const CoreFolder& folder, const BusyWindows& gated) {
    ChildProcess first = testing::start_core_and_wait(folder);
    ASSERT_TRUE(first.running());
    // Answered once the wait for the windows gave up: nothing moves.
    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    gated.let_through(10);
    ASSERT_TRUE(wait_until([&] { return gated.visible_count() == 10; }, 30s)) << gated.visible_count();
    first.kill();
}

// Two crashes in a row while a program carries out core's commands one step
// at a time, each step let through by the test, with a rule that takes
// hidden windows too. The first run's hide is killed half way. The next
// start may send the windows still showing their restore behind the hides
// still queued; those hides then land, and a hide at once meets the windows
// hidden only between two of core's commands: none of them is recorded as
// invisible before the hide (never to be shown back). That run is killed
// too; the last start and `show` bring all 20 back, and nothing is held.
TEST(CoreRestart, AWindowBetweenTwoCommandsOfCoreIsNeverTakenAsInvisibleBeforeTheHide) {
    CoreFolder folder;
    // A rule that takes the helper's windows, hidden ones too (and no other
    // window of the helper's process).
    std::string config = test_config(false);
    const std::string rule = R"("process_rules":[{"process":"busy_window_helper.exe","by_name":true}])";
    ASSERT_NE(config.find(rule), std::string::npos) << config;
    config.replace(config.find(rule), rule.size(),
                   R"("window_rules":[{"regex":"^VeilmarkE2E \\d+$","include_background":true}])");
    testing::write_file_text(folder.file("config.json"), config);
    BusyWindows gated(L"VeilmarkE2E", 20, BusyWindows::Options{.gated = true});
    ASSERT_TRUE(gated.ready());
    ASSERT_NO_FATAL_FAILURE(kill_core_half_way_through_a_hide(folder, gated));
    {
        ChildProcess second = testing::start_core_and_wait(folder);
        ASSERT_TRUE(second.running());
        gated.let_through(10);  // the first run's hides land
        ASSERT_TRUE(wait_until([&] { return gated.none_visible(); }, 30s)) << gated.visible_count();
        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        second.kill();
    }
    gated.let_through(1000);  // whatever is still queued

    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return gated.all_visible(); }, 60s)) << gated.visible_count() << " of 20 visible";
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    const std::string log = folder.log_text();
    EXPECT_EQ(log.find("隐藏前就不可见"), std::string::npos) << log;
    testing::quit_and_expect_a_clean_end(core, folder);
}

// The same at a finer grain: the last start comes while the second run's
// commands may still be queued (the restores it sent at its start, and the
// hides it sent them again at once). Whatever lands after the start, `show`
// brings all 20 back, and nothing is held.
TEST(CoreRestart, CommandsOfTwoCrashedRunsStillOnTheirWayLoseNoWindow) {
    CoreFolder folder;
    testing::write_file_text(folder.file("config.json"), test_config(false));
    BusyWindows gated(L"VeilmarkE2E", 20, BusyWindows::Options{.gated = true});
    ASSERT_TRUE(gated.ready());
    ASSERT_NO_FATAL_FAILURE(kill_core_half_way_through_a_hide(folder, gated));
    {
        ChildProcess second = testing::start_core_and_wait(folder);
        ASSERT_TRUE(second.running());
        EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
        EXPECT_EQ(gated.visible_count(), 10u) << "a step went through unasked";
        second.kill();
    }
    gated.let_through(10);  // the first run's hides land
    ASSERT_TRUE(wait_until([&] { return gated.none_visible(); }, 30s)) << gated.visible_count();

    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    // Ten more steps: what the second run queued behind those hides, if
    // anything. Given time to land, and core time to hear of it, before what
    // follows them.
    gated.let_through(10);
    wait_until([&] { return gated.visible_count() == 10; }, 10s);
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
    gated.let_through(1000);  // and everything after them

    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return gated.all_visible(); }, 60s)) << gated.visible_count() << " of 20 visible";
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
    testing::quit_and_expect_a_clean_end(core, folder);
}

// The freezing scope was changed between the crash and the next start: a
// release of the window still gives back the windowless child that the
// scope of the hide froze with it, as recovery.json recorded, whatever the
// scope configured now would reach.
TEST(CoreRestart, AReleaseAfterARestartGivesBackWhatTheScopeOfTheHideFroze) {
    CoreFolder folder;
    const std::filesystem::path program = testing::freeze_a_helper_copy_with_scope(folder, "tree");
    BusyWindows busy(L"VeilmarkE2E", 1, true, 20s, program);
    ASSERT_TRUE(busy.ready());
    ASSERT_TRUE(busy.child_beating(10s)) << "the child did not start";
    {
        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        testing::hide_and_wait_frozen(busy);
        EXPECT_TRUE(wait_until([&] { return !busy.child_beating(300ms); }, 10s)) << "the child was not frozen";
        core.kill();
    }
    ASSERT_TRUE(std::filesystem::exists(folder.file("recovery.json")));

    std::string config = testing::read_file_text(folder.file("config.json"));
    const std::string tree = R"("power_scope":"tree")";
    const std::size_t at = config.find(tree);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, tree.size(), R"("power_scope":"self")");
    testing::write_file_text(folder.file("config.json"), config);

    ChildProcess core = testing::start_core_and_wait(folder);
    ASSERT_TRUE(core.running());
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":true})");
    EXPECT_FALSE(busy.child_beating(500ms)) << "the child was thawed at the takeover";

    testing::release_and_expect_all_running(busy);
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
}

// During a hide the program opens a window of its own, so its freeze is
// held and never applied; another tool then suspends the program. Core is
// killed and started again: neither its next `show` nor its quit resumes
// the program (that suspension is the other tool's, not core's), and once
// the other tool lets it go, every window is back and the program runs.
TEST(CoreRestart, ASuspensionThatCoreDidNotMakeIsNeverUndoneAfterACrash) {
    for (const bool show_first : {true, false}) {
        SCOPED_TRACE(show_first ? "show, then quit" : "quit");
        CoreFolder folder;
        testing::write_file_text(folder.file("config.json"), test_config(true));
        BusyWindows busy(L"VeilmarkE2E", 100,
                         BusyWindows::Options{.ready_limit = 120s, .hide_delay = 60ms, .with_controls = true});
        ASSERT_TRUE(busy.ready());
        std::optional<Suspended> other_tool;
        {
            ChildProcess first = testing::start_core_and_wait(folder);
            ASSERT_TRUE(first.running());
            EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
            busy.toggle_extra_window();
            ASSERT_TRUE(wait_until([&] { return busy.extra_window_showing(); }, 30s))
                << "the program's own window did not open";
            ASSERT_TRUE(wait_until([&] { return busy.none_visible(); }, 120s)) << busy.visible_count() << " showing";
            ASSERT_TRUE(wait_until(
                [&] { return folder.log_text().find("先不冻结、静音或降低能效") != std::string::npos; }, 30s))
                << "the freeze was not held";
            ASSERT_TRUE(busy.beating(5s)) << "frozen with its own window on screen";
            other_tool.emplace(busy.pid());
            ASSERT_TRUE(other_tool->held());
            ASSERT_FALSE(busy.beating(1s));
            first.kill();
        }
        ASSERT_TRUE(std::filesystem::exists(folder.file("recovery.json")));

        ChildProcess core = testing::start_core_and_wait(folder);
        ASSERT_TRUE(core.running());
        if (show_first) {
            EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
        }
        // Quit carries out every undo job queued before it.
        EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
        EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
        EXPECT_FALSE(busy.beating(2s)) << "core resumed a program that another tool had suspended";

        other_tool.reset();
        EXPECT_TRUE(busy.beating(5s));
        // What core gave back to the suspended program lands now.
        EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }, 120s))
            << busy.visible_count() << " of 100 windows came back";
        EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
    }
}

}  // namespace
}  // namespace veilmark
