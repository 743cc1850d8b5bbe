// The effects on real processes under the running system: identity, a
// child that stops counting while frozen, a freeze handed back while the
// child shows a window, the tool with its streams and its time limit, and
// the failure paths of what the system cannot do here.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "effects_fakes.hpp"
#include "log_capture.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/effects/effects_worker.hpp"
#include "veilmark/core/effects/process_identity.hpp"
#include "veilmark/core/effects/process_suspend.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/testing/poll.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::logged_by;

template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = 20s) {
    return testing::poll_until(condition, limit, 10ms);
}

// counter_child writing into a file of a temporary folder; given an event
// name, with a window of its own that it hides once the event is set.
class CountingChild {
public:
    explicit CountingChild(const std::wstring& window_event = {}) : counter_(dir_.path() / "counter.txt") {
        std::wstring command = L"\"" + testing::program_path("counter_child").wstring() + L"\" \"" +
                               counter_.wstring() + L"\"";
        if (!window_event.empty()) command += L" --window " + window_event;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
        CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        pid_ = info.dwProcessId;
    }
    ~CountingChild() { end(); }

    void end() {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 10000);
        process_.reset();
    }
    std::uint32_t pid() const { return pid_; }
    unsigned long count() const {
        std::ifstream in(counter_);
        unsigned long value = 0;
        in >> value;
        return value;
    }
    bool counting() const {
        const unsigned long first = count();
        return eventually([&] { return count() > first; });
    }
    // No progress over a whole second.
    bool standing_still() const {
        const unsigned long first = count();
        std::this_thread::sleep_for(1000ms);
        return count() == first;
    }

private:
    testing::TempDir dir_;
    std::filesystem::path counter_;
    UniqueHandle process_;
    std::uint32_t pid_ = 0;
};

class EffectsOnRealProcesses : public ::testing::Test {
protected:
    EffectsOnRealProcesses() { LogCapture::instance(); }

    EffectsWorkerHandle start() {
        auto handle = start_effects_worker(dir.path(), load_power_stats(dir.path()));
        EXPECT_TRUE(handle) << handle.error();
        return std::move(*handle);
    }

    testing::TempDir dir;
};

TEST_F(EffectsOnRealProcesses, IdentityFollowsTheProcessNotItsId) {
    EXPECT_EQ(process_created_at(0), 0);
    CountingChild child;
    ASSERT_NE(child.pid(), 0u);
    const std::int64_t created = process_created_at(child.pid());
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(created, now_ms - 120'000);
    EXPECT_LE(created, now_ms + 1'000);
    EXPECT_TRUE(process_identity_matches(0, child.pid()));
    EXPECT_TRUE(process_identity_matches(created, child.pid()));
    EXPECT_FALSE(process_identity_matches(created - 1, child.pid()));
    child.end();
    EXPECT_EQ(process_created_at(child.pid()), 0);
    EXPECT_FALSE(process_identity_matches(0, child.pid()));
    EXPECT_FALSE(process_identity_matches(created, child.pid()));
}

TEST_F(EffectsOnRealProcesses, FrozenChildStopsAndGoesOnAfterResume) {
    CountingChild child;
    ASSERT_TRUE(child.counting());
    auto worker = start();
    worker.send(effect::SettleBeforeFreeze{});
    worker.send(effect::Freeze{child.pid(), false});
    // The worker runs jobs in order; a freeze has taken hold once progress stops.
    ASSERT_TRUE(eventually([&] { return child.standing_still(); }));
    EXPECT_TRUE(child.standing_still());
    worker.send(effect::Unfreeze{child.pid(), false});
    EXPECT_TRUE(child.counting());
    stop_effects_worker(worker);
    const PowerStats stats = read_power_stats_file(dir.path() / "stats.json").stats;
    EXPECT_EQ(stats.freeze_count, 1u);
    EXPECT_GT(stats.freeze_seconds, 0.5);
}

// A freeze that finds the child's window on screen is handed back with its
// ticket: the child is not suspended and runs on. Once the window is
// hidden, the next freeze of the child is carried out and undone as usual;
// the statistics count that one only.
TEST_F(EffectsOnRealProcesses, AFreezeOfAChildShowingAWindowIsHandedBack) {
    const std::wstring event_name = L"veilmark-effects-win-test-hide-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle hide(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    ASSERT_TRUE(hide);
    CountingChild child(event_name);
    ASSERT_NE(child.pid(), 0u);
    ASSERT_TRUE(eventually([&] { return process_shows_window(child.pid()); }));
    ASSERT_TRUE(child.counting());
    const std::string line =
        "进程仍显示着窗口，本次不冻结，已交还核心待窗口不再显示时再试 (pid=" + std::to_string(child.pid()) + ")";
    const auto lines_before = LogCapture::instance().count(line);

    auto hand_backs = std::make_shared<testing::HandBacks>();
    EffectsEnvironment environment = system_effects_environment();
    environment.hand_back_freeze = [hand_backs](const FreezeHandedBack& freeze) { hand_backs->add({freeze}); };
    auto worker = start_effects_worker(dir.path(), load_power_stats(dir.path()), std::move(environment));
    ASSERT_TRUE(worker) << worker.error();
    worker->send(effect::Freeze{child.pid(), false, 41});
    ASSERT_TRUE(eventually([&] { return !hand_backs->list().empty(); }));
    EXPECT_EQ(hand_backs->freezes(), (std::vector<FreezeHandedBack>{{child.pid(), 41}}));
    EXPECT_EQ(LogCapture::instance().count(line), lines_before + 1);
    EXPECT_TRUE(child.counting());

    ASSERT_TRUE(SetEvent(hide.get()));
    ASSERT_TRUE(eventually([&] { return !process_shows_window(child.pid()); }));
    worker->send(effect::Freeze{child.pid(), false, 42});
    EXPECT_TRUE(eventually([&] { return child.standing_still(); }));
    worker->send(effect::Unfreeze{child.pid(), false});
    EXPECT_TRUE(child.counting());
    stop_effects_worker(*worker);
    EXPECT_EQ(hand_backs->list().size(), 1u);
    EXPECT_EQ(read_power_stats_file(dir.path() / "stats.json").stats.freeze_count, 1u);
}

TEST_F(EffectsOnRealProcesses, WhatTheSystemRefusesIsLoggedAndTheWorkerGoesOn) {
    CountingChild child;
    CountingChild ended;
    const std::uint32_t gone = ended.pid();
    ended.end();
    // The system may keep an ended process reachable for a moment.
    ASSERT_TRUE(eventually([&] { return !open_process(PROCESS_SUSPEND_RESUME, gone); }));
    const std::string pid = std::to_string(child.pid());
    const std::string gone_pid = std::to_string(gone);
    auto worker = start();
    struct Expectation {
        EffectJob job;
        std::string text;
    };
    const Expectation cases[] = {
        {effect::Freeze{gone, false}, "冻结失败，该进程未被冻结 (pid=" + gone_pid + "): OpenProcess 失败（需要 PROCESS_SUSPEND_RESUME 权限）: "},
        {effect::Unfreeze{gone, false}, "解冻失败 (pid=" + gone_pid + "): OpenProcess 失败"},
        {effect::TrimWorkingSet{gone}, "清空工作集失败，该进程的内存占用不会下降 (pid=" + gone_pid + "): OpenProcess 失败"},
        {effect::EfficiencyOff{gone}, "撤销效率模式失败 (pid=" + gone_pid + "): OpenProcess 失败（需要 PROCESS_SET_INFORMATION 权限）: "},
        // Wine has no power throttling and no audio sessions.
        {effect::EfficiencyOn{child.pid()}, "开启效率模式失败，该进程的能耗不会下降 (pid=" + pid + "): 设置 EcoQoS 失败: "},
        {effect::Mute{child.pid(), ""}, "静音失败，该进程的声音未受影响 (pid=" + pid + "): "},
        {effect::Unmute{child.pid(), ""}, "取消静音失败，该进程可能仍处于静音 (pid=" + pid + "): "},
        // No media service: the key check runs, and finds no sessions either.
        {effect::PauseMedia{{{"C:\\Apps\\player.exe", child.pid()}}}, "枚举媒体会话失败，本次改用全局媒体键: "},
        {effect::PauseMedia{{{"", child.pid()}}}, "枚举音频会话失败，本次按「目标没在播放」处理，不发送媒体暂停键: "},
    };
    for (const Expectation& c : cases) {
        const auto before = LogCapture::instance().count(c.text);
        worker.send(c.job);
        EXPECT_TRUE(eventually([&] { return LogCapture::instance().count(c.text) > before; })) << c.text;
    }
    // The efficiency switch-on failed, so the child keeps its priority.
    auto handle = open_process(PROCESS_QUERY_LIMITED_INFORMATION, child.pid());
    ASSERT_TRUE(handle);
    EXPECT_EQ(GetPriorityClass(handle->get()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    stop_effects_worker(worker);
}

// A folder holding the stand-in tool as pssuspend64.exe.
class ToolFolder {
public:
    ToolFolder() {
        std::filesystem::copy_file(testing::program_path("fake_pssuspend"), dir_.path() / kPssuspendFileName);
    }
    void set_mode(std::string_view mode) const { (void)write_file_flushed(dir_.path() / "mode.txt", mode); }
    std::string arguments() const { return read_file_bytes(dir_.path() / "args.txt").value_or(""); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testing::TempDir dir_;
};

TEST_F(EffectsOnRealProcesses, FailingToolFallsBackToTheNativeFreeze) {
    ToolFolder tool;
    tool.set_mode("fail");
    CountingChild child;
    ASSERT_TRUE(child.counting());
    auto worker = start_effects_worker(tool.path(), load_power_stats(dir.path()));
    ASSERT_TRUE(worker);
    const std::string warning = "增强冻结失败，回退普通冻结 (pid=" + std::to_string(child.pid()) +
                                "): pssuspend64 执行失败: 退出码 exit code: 5，A；B";
    const auto before = LogCapture::instance().count(warning);
    worker->send(effect::Freeze{child.pid(), true});
    EXPECT_TRUE(eventually([&] { return LogCapture::instance().count(warning) > before; }));
    EXPECT_TRUE(eventually([&] { return child.standing_still(); }));
    tool.set_mode("ok");  // the tool now resumes; the native suspend needs the native resume
    worker->send(effect::Unfreeze{child.pid(), false});
    EXPECT_TRUE(child.counting());
    stop_effects_worker(*worker);
}

TEST(Pssuspend, RunsByFullPathAndReportsItsOutput) {
    ToolFolder tool;
    EXPECT_TRUE(pssuspend_present(tool.path()));
    tool.set_mode("ok");
    EXPECT_TRUE(run_pssuspend(tool.path(), {"-r", "42"}));
    EXPECT_TRUE(tool.arguments().ends_with("pssuspend64.exe\" -accepteula -nobanner -r 42")) << tool.arguments();

    tool.set_mode("fail");
    auto failed = run_pssuspend(tool.path(), {"42"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "pssuspend64 执行失败: 退出码 exit code: 5，A；B");
    EXPECT_FALSE(failed.error().timed_out);

    tool.set_mode("flood");  // fills both pipes: read together or deadlock
    EXPECT_TRUE(run_pssuspend(tool.path(), {"42"}, 20s));
}

TEST(Pssuspend, HungToolIsEndedAtTheTimeLimit) {
    ToolFolder tool;
    tool.set_mode("hang");
    const auto started = std::chrono::steady_clock::now();
    auto result = run_pssuspend(tool.path(), {"42"}, 1500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out);
    EXPECT_EQ(result.error().text(), "pssuspend64 执行失败: 运行超过 1500ms 仍未结束，已强行终止");
}

// The tool starts a program that inherits its output pipes and outlives it
// by a minute: the run still ends in time, whether the tool ends by itself or
// is ended. The limits leave a slow machine room to start the tool and its
// copy; a run held by the copy's pipes would take the minute.
TEST(Pssuspend, AProgramHoldingTheToolsPipesDoesNotHoldTheRun) {
    const struct {
        const char* mode;
        std::chrono::milliseconds limit;
        bool succeeds;
    } cases[] = {{"spawn-exit", 30s, true}, {"spawn-hang", 5s, false}};
    for (const auto& c : cases) {
        ToolFolder tool;
        tool.set_mode(c.mode);
        const auto started = std::chrono::steady_clock::now();
        auto result = run_pssuspend(tool.path(), {"42"}, c.limit);
        const auto took = std::chrono::steady_clock::now() - started;
        // The lingering copy goes with the test, however the checks end.
        const auto pid = read_file_bytes(tool.path() / "child.txt");
        if (pid) {
            if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(*pid))) {
                TerminateProcess(child, 0);
                WaitForSingleObject(child, 5000);
                CloseHandle(child);
            }
        }
        EXPECT_LT(took, c.limit + 10s) << c.mode;
        EXPECT_EQ(result.has_value(), c.succeeds) << c.mode << ": " << (result ? "" : result.error().text());
        if (!c.succeeds && !result) {
            EXPECT_TRUE(result.error().timed_out) << c.mode;
        }
        EXPECT_TRUE(pid) << c.mode << ": the tool started no copy";
    }
}

TEST(Pssuspend, OnlyARegularFileCounts) {
    testing::TempDir dir;
    EXPECT_FALSE(pssuspend_present(dir.path()));
    EXPECT_EQ(run_pssuspend(dir.path(), {"1"}).error().kind, EffectError::Kind::PssuspendMissing);
    ASSERT_TRUE(create_folders(dir.path() / kPssuspendFileName));
    EXPECT_FALSE(pssuspend_present(dir.path()));
    EXPECT_EQ(run_pssuspend(dir.path(), {"1"}).error().kind, EffectError::Kind::PssuspendMissing);
}

TEST(NativeSuspend, FailuresNameTheCall) {
    auto failed = nt_suspend_process(0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, EffectError::Kind::OpenProcess);
    EXPECT_TRUE(failed.error().text().starts_with("OpenProcess 失败（需要 PROCESS_SUSPEND_RESUME 权限）: ")) << failed.error().text();
}

}  // namespace
}  // namespace veilmark
