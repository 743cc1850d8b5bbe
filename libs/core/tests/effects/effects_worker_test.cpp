// The worker thread: queue order, Stop, the idle flush of the statistics,
// jobs sent after the end, a stop that gives up waiting, and the freezes it
// hands back.
#include <gtest/gtest.h>

#include "effects_fakes.hpp"
#include "log_capture.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/effects/effects_worker.hpp"
#include "veilmark/testing/poll.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

class Worker : public ::testing::Test {
protected:
    Worker() {
        LogCapture::instance();
        for (std::uint32_t pid = 1; pid <= 30; ++pid) fakes.processes->processes[pid];
    }

    EffectsWorkerHandle start() {
        auto handle = start_effects_worker(dir.path(), load_power_stats(dir.path()), fakes.environment());
        EXPECT_TRUE(handle);
        return std::move(*handle);
    }
    std::size_t suspended() {
        std::lock_guard lock(fakes.processes->mutex);
        return fakes.processes->suspend_order.size();
    }
    PowerStats on_disk() const { return read_power_stats_file(dir.path() / "stats.json").stats; }
    void show_window(std::uint32_t pid, bool visible) {
        std::lock_guard lock(fakes.processes->mutex);
        fakes.processes->processes[pid].window_visible = visible;
    }
    std::vector<std::uint32_t> suspend_order() {
        std::lock_guard lock(fakes.processes->mutex);
        return fakes.processes->suspend_order;
    }

    // Polls until the condition holds or the time is up.
    template <typename Condition>
    static bool eventually(Condition&& condition, std::chrono::milliseconds limit = 10s) {
        return testing::poll_until(condition, limit, 50ms);
    }

    testing::TempDir dir;
    testing::FakeEnvironment fakes;
};

TEST_F(Worker, RunsJobsInQueueOrderAndStopsBehindThem) {
    auto worker = start();
    fakes.processes->suspend_delay_ms = 20;  // jobs still queued when Stop arrives
    for (std::uint32_t pid = 1; pid <= 10; ++pid) worker.send(effect::Freeze{pid, false});
    stop_effects_worker(worker);
    std::vector<std::uint32_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(fakes.processes->suspend_order, expected);
    // Stop flushed what the 2-second rule held back.
    EXPECT_EQ(on_disk().freeze_count, 10u);
}

TEST_F(Worker, JobsSentAfterTheEndAreReportedNotRun) {
    auto worker = start();
    stop_effects_worker(worker);
    const std::string text = "副作用线程已退出，以下副作用未执行，相关进程可能仍处于静音或冻结状态: 冻结 (pid=1234, 增强=false)";
    const auto before = LogCapture::instance().count(text);
    worker.send(effect::Freeze{1234, false});
    EXPECT_EQ(LogCapture::instance().count(text), before + 1);
    EXPECT_TRUE(fakes.processes->suspend_order.empty());
    stop_effects_worker(worker);  // a second stop is quiet

    // The agent's stand-in for the worker it has let go reports alike.
    GoneEffects gone;
    gone.send(effect::Freeze{1234, false});
    EXPECT_EQ(LogCapture::instance().count(text), before + 2);
}

TEST_F(Worker, BurstIsWrittenOnceMoreAboutTwoSecondsAfterItsLastJob) {
    auto worker = start();
    for (int i = 0; i < 20; ++i) worker.send(effect::Freeze{static_cast<std::uint32_t>(i + 1), false});
    ASSERT_TRUE(eventually([&] { return suspended() == 20; }));
    const auto last_job = std::chrono::steady_clock::now();
    EXPECT_EQ(on_disk().freeze_count, 1u) << "only the first change of the run is saved at once";
    ASSERT_TRUE(eventually([&] { return on_disk().freeze_count == 20; }));
    const auto waited = std::chrono::steady_clock::now() - last_job;
    EXPECT_GE(waited, 1500ms);
    stop_effects_worker(worker);
}

TEST_F(Worker, BurstThatChangesNothingWritesNothing) {
    auto worker = start();
    for (std::uint32_t pid = 100; pid < 105; ++pid) worker.send(effect::Freeze{pid, false});  // no such processes
    std::this_thread::sleep_for(2500ms);
    stop_effects_worker(worker);
    EXPECT_FALSE(path_exists(dir.path() / "stats.json"));
}

// The worker left running carries out the undo jobs queued before the stop;
// a freeze that comes up once the stop's time is over is dropped.
TEST_F(Worker, StopGivesUpOnAStuckWorkerWhichFinishesSafelyLater) {
    fakes.processes->processes[1].suspend_count = 1;
    fakes.processes->processes[2];
    auto worker = start();
    fakes.processes->suspend_delay_ms = 1500;
    worker.send(effect::Unfreeze{1, false});
    worker.send(effect::Freeze{2, false});
    const std::string warning = "副作用线程未在 200ms 内排干队列，放弃等待；本次退出可能残留未解冻或未取消静音的进程";
    const auto before = LogCapture::instance().count(warning);
    stop_effects_worker(worker, 200ms);
    EXPECT_EQ(LogCapture::instance().count(warning), before + 1);
    EXPECT_FALSE(worker.finished());
    // A job sent now would queue behind the stop and never run: it is reported.
    const std::string lost = "副作用线程已退出，以下副作用未执行，相关进程可能仍处于静音或冻结状态: 解冻 (pid=1, 增强=false)";
    const auto lost_before = LogCapture::instance().count(lost);
    worker.send(effect::Unfreeze{1, false});
    EXPECT_EQ(LogCapture::instance().count(lost), lost_before + 1);
    // The worker goes on by itself with the jobs queued before the stop and
    // ends. The test waits for that end, so that no thread of it outlives the
    // test's folder and fakes or runs into the process's exit.
    ASSERT_TRUE(eventually([&] { return worker.finished(); }));
    EXPECT_EQ(fakes.processes->processes[1].suspend_count, 0);
    EXPECT_EQ(fakes.processes->processes[2].suspend_count, 0) << "a freeze ran after the stop's time was up";
    EXPECT_EQ(suspended(), 0u);
}

// At a stop, the suspend tool's hung runs share half the stop's limit, so
// the native resumes behind them still come before the stop gives up. The
// other half is far more than three resumes need, also on a busy machine.
TEST_F(Worker, HungToolRunsAtAStopLeaveTimeForTheNativeResumes) {
    fakes.processes->tool_present = true;
    for (std::uint32_t pid = 1; pid <= 3; ++pid) fakes.processes->processes[pid].suspend_count = 1;
    fakes.processes->tool_outcome = testing::ToolOutcome::Hang;
    auto worker = start();
    for (std::uint32_t pid = 1; pid <= 3; ++pid) worker.send(effect::Unfreeze{pid, true});
    constexpr std::chrono::milliseconds stop_limit = 4s;
    stop_effects_worker(worker, stop_limit);
    EXPECT_TRUE(worker.finished());
    {
        std::lock_guard lock(fakes.processes->mutex);
        std::chrono::milliseconds given{0};
        for (auto limit : fakes.processes->tool_limits) given += limit;
        EXPECT_LE(given, stop_limit / 2) << "the tool's runs were given more than half the stop";
    }
    for (std::uint32_t pid = 1; pid <= 3; ++pid) EXPECT_EQ(fakes.processes->processes[pid].suspend_count, 0) << pid;
}

// Once a stop's deadline has passed, every unfreeze still queued is done at
// once, also those behind other jobs: no tool run, no line per process, and a
// freeze among them dropped.
TEST_F(Worker, PastTheStopsDeadlineTheUnfreezesLeftGoAtOnce) {
    fakes.processes->tool_present = true;
    fakes.processes->tool_outcome = testing::ToolOutcome::Hang;
    for (std::uint32_t pid = 1; pid <= 20; ++pid) fakes.processes->processes[pid].suspend_count = 1;
    auto worker = start();
    // The first run hangs until the deadline; the rest queue up behind it.
    worker.limit_tool_runs(1s);
    worker.send(effect::Unfreeze{1, true});
    worker.send(effect::Freeze{25, false});
    for (std::uint32_t pid = 2; pid <= 20; ++pid) worker.send(effect::Unfreeze{pid, pid % 2 == 0});
    const std::string summary = "核心停止的时限已到，未再运行 pssuspend64.exe，直接恢复了 ";
    const auto summaries = LogCapture::instance().count(summary);
    const auto per_job = LogCapture::instance().count("普通解冻成功");
    stop_effects_worker(worker, 5s);
    EXPECT_TRUE(worker.finished());
    for (std::uint32_t pid = 1; pid <= 20; ++pid) EXPECT_EQ(fakes.processes->processes[pid].suspend_count, 0) << pid;
    EXPECT_EQ(fakes.processes->processes[25].suspend_count, 0) << "a freeze ran after the stop's time was up";
    EXPECT_EQ(fakes.processes->tool_runs.size(), 1u) << "the tool was started after the deadline";
    // The first, hung run is followed by its own native resume; the others
    // are told in one line.
    EXPECT_EQ(LogCapture::instance().count("普通解冻成功"), per_job + 1);
    EXPECT_EQ(LogCapture::instance().count(summary), summaries + 1);
    EXPECT_EQ(LogCapture::instance().count(summary + "19 个进程 (pid=2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, "
                                                      "16, 17, 18, 19, 20)"),
              1u);
}

// A worker started while a stopped one still drains its queue runs its jobs
// only after the old one's: an old unfreeze never follows a new freeze.
TEST_F(Worker, ANewWorkerWaitsForTheOneAStopLeftRunning) {
    fakes.processes->processes[1].suspend_count = 1;
    fakes.processes->processes[3].suspend_count = 1;
    auto old = start();
    fakes.processes->suspend_delay_ms = 400;
    old.send(effect::Unfreeze{1, false});
    old.send(effect::Unfreeze{3, false});
    stop_effects_worker(old, 50ms);
    ASSERT_FALSE(old.finished());
    const auto started = std::chrono::steady_clock::now();
    auto next = start_effects_worker(dir.path(), load_power_stats(dir.path()), fakes.environment(), old.done_signal());
    ASSERT_TRUE(next);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "the caller does not wait";
    next->send(effect::Freeze{2, false});
    ASSERT_TRUE(eventually([&] { return suspended() == 1; }));
    {
        std::lock_guard lock(fakes.processes->mutex);
        EXPECT_EQ(fakes.processes->native_order, (std::vector<std::string>{"r1", "r3", "s2"}));
    }
    stop_effects_worker(*next);
    ASSERT_TRUE(eventually([&] { return old.finished(); }));
}

// The running worker hands each freeze that meets a window (before the
// suspend, or right after it) back through the environment, on its own
// thread, in job order, with nothing of it left suspended; the freezes
// between them are carried out as usual.
TEST_F(Worker, HandsBackTheFreezesThatMeetAWindowInJobOrder) {
    show_window(2, true);
    show_window(4, true);
    show_window(5, true);
    {
        std::lock_guard lock(fakes.processes->mutex);
        // 6 shows its window only once it is suspended.
        fakes.processes->processes[6].window_answers = {false, true};
    }
    auto worker = start();
    for (std::uint32_t pid = 1; pid <= 6; ++pid) worker.send(effect::Freeze{pid, false, 100 + pid});
    stop_effects_worker(worker);
    ASSERT_TRUE(worker.finished());
    EXPECT_EQ(fakes.hand_backs->freezes(), (std::vector<FreezeHandedBack>{{2, 102}, {4, 104}, {5, 105}, {6, 106}}));
    const auto hand_backs = fakes.hand_backs->list();
    for (const testing::HandBack& hand_back : hand_backs) {
        EXPECT_EQ(hand_back.suspend_count, 0) << hand_back.freeze.pid;
        EXPECT_NE(hand_back.thread, std::this_thread::get_id()) << hand_back.freeze.pid;
        EXPECT_EQ(hand_back.thread, hand_backs.front().thread) << hand_back.freeze.pid;
    }
    EXPECT_EQ(suspend_order(), (std::vector<std::uint32_t>{1, 3, 6}));
    for (std::uint32_t pid = 1; pid <= 6; ++pid)
        EXPECT_EQ(fakes.processes->processes[pid].suspend_count, pid == 1 || pid == 3 ? 1 : 0) << pid;
    EXPECT_EQ(on_disk().freeze_count, 2u);
}

TEST(EffectJobText, NamesEveryKind) {
    const std::pair<EffectJob, const char*> cases[] = {
        {effect::Mute{12, "a"}, "静音 (pid=12)"},
        {effect::Unmute{12, ""}, "取消静音 (pid=12)"},
        {effect::SettleBeforeFreeze{}, "冻结前静置"},
        {effect::Freeze{1234, false}, "冻结 (pid=1234, 增强=false)"},
        {effect::Unfreeze{5, true}, "解冻 (pid=5, 增强=true)"},
        {effect::TrimWorkingSet{6}, "清空工作集 (pid=6)"},
        {effect::EfficiencyOn{7}, "开启效率模式 (pid=7)"},
        {effect::EfficiencyOff{8}, "撤销效率模式 (pid=8)"},
        {effect::PauseMedia{{{"a", 1}, {"b", 2}}}, "暂停媒体播放 (2 个目标)"},
        {effect::ResumeMedia{}, "续播媒体 (0 个目标)"},
        {effect::DropMediaPause{}, "丢弃媒体暂停记账"},
        {effect::Stop{}, "结束副作用线程"},
    };
    for (const auto& [job, text] : cases) EXPECT_EQ(effect_job_text(job), text);
}

}  // namespace
}  // namespace veilmark
