// The decisions and bookkeeping of the effect jobs, through fakes of the
// processes, audio sessions and media sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "effects_fakes.hpp"
#include "log_capture.hpp"
#include "veilmark/core/effects/effect_executor.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::logged_by;

class EffectJobs : public ::testing::Test {
protected:
    EffectJobs() { LogCapture::instance(); }

    EffectExecutor& executor(std::chrono::milliseconds media_wait = 1500ms) {
        if (!executor_) {
            stats_ = load_power_stats(dir_.path(), clock_.clock());
            executor_ = std::make_unique<EffectExecutor>(dir_.path(), stats_, fakes.environment(media_wait));
        }
        return *executor_;
    }
    void run(const EffectJob& job) { executor().execute(job); }
    PowerStats stats() { return lock_power_stats(*stats_)->stats; }
    bool freeze_running(std::uint32_t pid) { return lock_power_stats(*stats_)->freeze_started.contains(pid); }
    std::vector<FreezeHandedBack> handed_back() { return fakes.hand_backs->freezes(); }
    testing::FakeProcess& process(std::uint32_t pid) { return fakes.processes->processes[pid]; }
    // A second executor on the same fakes and statistics, for one case of a table.
    EffectExecutor& fresh_executor() {
        executor();
        extra_ = std::make_unique<EffectExecutor>(dir_.path(), stats_, fakes.environment());
        return *extra_;
    }


    testing::FakeEnvironment fakes;

private:
    testing::TempDir dir_;
    testing::ManualClock clock_;
    PowerStatsHandle stats_;
    std::unique_ptr<EffectExecutor> executor_;
    std::unique_ptr<EffectExecutor> extra_;
};

// ---- freezing ----

TEST_F(EffectJobs, FailingToolFallsBackToTheNativeSuspend) {
    process(7);
    fakes.processes->tool_present = true;
    fakes.processes->tool_outcome = testing::ToolOutcome::Failure;
    EXPECT_EQ(logged_by("增强冻结失败，回退普通冻结 (pid=7): pssuspend64 执行失败: 退出码 exit code: 5 (",
                        [&] { run(effect::Freeze{7, true}); }),
              1u);
    EXPECT_EQ(process(7).suspend_count, 1);
    EXPECT_EQ(stats().freeze_count, 1u);
    ASSERT_EQ(fakes.processes->tool_runs.size(), 1u);
    EXPECT_EQ(fakes.processes->tool_runs[0], std::vector<std::string>{"7"});
    EXPECT_EQ(fakes.processes->tool_limits[0], kPssuspendTimeLimit);

    fakes.processes->tool_outcome = testing::ToolOutcome::Ok;
    run(effect::Unfreeze{7, true});
    EXPECT_EQ(fakes.processes->tool_runs.back(), (std::vector<std::string>{"-r", "7"}));
    EXPECT_EQ(process(7).suspend_count, 0);
}

// Whatever the tool does in one of the two jobs (the other goes well), a
// frozen process ends up running: a failed or hung resume falls back to the
// native one, and a hung suspend (which may have worked) gets no second one.
TEST_F(EffectJobs, EveryToolOutcomeEndsBalanced) {
    using testing::ToolOutcome;
    const struct {
        const char* name;
        bool in_freeze;  // the outcome is the Freeze job's, else the Unfreeze job's
        ToolOutcome outcome;
        const char* warning;
    } cases[] = {
        {"freeze ok", true, ToolOutcome::Ok, nullptr},
        {"freeze fails", true, ToolOutcome::Failure, "增强冻结失败，回退普通冻结 (pid="},
        {"freeze hangs", true, ToolOutcome::Hang, "冻结失败，该进程未被冻结 (pid="},
        {"unfreeze ok", false, ToolOutcome::Ok, nullptr},
        {"unfreeze fails", false, ToolOutcome::Failure, "增强解冻失败，回退普通解冻 (pid="},
        {"unfreeze hangs", false, ToolOutcome::Hang, "增强解冻失败，回退普通解冻 (pid="},
    };
    fakes.processes->tool_present = true;
    std::uint32_t pid = 40;
    for (const auto& c : cases) {
        ++pid;
        process(pid);
        // A hung run lasts until the deadline: keep it short.
        EffectExecutor& jobs = fresh_executor();
        jobs.tool_deadline()->set(std::chrono::steady_clock::now() + 200ms);
        const auto before = c.warning ? LogCapture::instance().count(c.warning) : 0;
        fakes.processes->tool_outcome = c.in_freeze ? c.outcome : ToolOutcome::Ok;
        jobs.execute(effect::Freeze{pid, true});
        fakes.processes->tool_outcome = c.in_freeze ? ToolOutcome::Ok : c.outcome;
        jobs.execute(effect::Unfreeze{pid, true});
        EXPECT_EQ(process(pid).suspend_count, 0) << c.name;
        EXPECT_TRUE(jobs.unfreeze_failures()->pids().empty()) << c.name;
        if (c.warning) {
            EXPECT_EQ(LogCapture::instance().count(c.warning), before + 1) << c.name;
        }
    }
    EXPECT_TRUE(handed_back().empty());
}

// The native resume fails too: the process is remembered as maybe frozen
// until an unfreeze of it succeeds.
TEST_F(EffectJobs, AnUnfreezeThatFailsIsRemembered) {
    process(8);
    fakes.processes->tool_present = true;
    run(effect::Freeze{8, true});
    fakes.processes->tool_outcome = testing::ToolOutcome::Failure;
    fakes.processes->resume_refused = true;
    EXPECT_EQ(logged_by("解冻失败 (pid=8): NtResumeProcess 失败，NTSTATUS=0xC0000022", [&] { run(effect::Unfreeze{8, true}); }),
              1u);
    EXPECT_EQ(process(8).suspend_count, 1);
    EXPECT_EQ(executor().unfreeze_failures()->pids(), std::set<std::uint32_t>{8});
    fakes.processes->resume_refused = false;
    run(effect::Unfreeze{8, true});
    EXPECT_EQ(process(8).suspend_count, 0);
    EXPECT_TRUE(executor().unfreeze_failures()->pids().empty());
}

// Once a stop has set the deadline, hung runs share it instead of taking
// their full limit each; the native resumes behind them still run.
TEST_F(EffectJobs, HungToolRunsShareOneDeadline) {
    fakes.processes->tool_present = true;
    for (std::uint32_t pid = 60; pid < 63; ++pid) {
        process(pid);
        run(effect::Freeze{pid, true});
    }
    fakes.processes->tool_outcome = testing::ToolOutcome::Hang;
    const auto started = std::chrono::steady_clock::now();
    executor().tool_deadline()->set(started + 300ms);
    for (std::uint32_t pid = 60; pid < 63; ++pid) run(effect::Unfreeze{pid, true});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    for (std::uint32_t pid = 60; pid < 63; ++pid) EXPECT_EQ(process(pid).suspend_count, 0) << pid;
    // Once the deadline has passed, the tool is not started again.
    const auto& limits = fakes.processes->tool_limits;
    ASSERT_EQ(limits.size(), 4u);
    EXPECT_LE(limits[3], 300ms);
}

// With no time left the tool is never started: an unfreeze resumes natively
// at once, and a freeze still waiting behind a stop is dropped. The undo jobs
// of an adoption carry a deadline of their own, which a freeze ignores.
TEST_F(EffectJobs, PastTheDeadlineNoToolRunStarts) {
    fakes.processes->tool_present = true;
    const auto past = std::chrono::steady_clock::now() - 1ms;
    {
        SCOPED_TRACE("the stop's deadline");
        EffectExecutor& jobs = fresh_executor();
        jobs.tool_deadline()->set(past);
        process(70).suspend_count = 1;
        jobs.execute(effect::Unfreeze{70, true});
        process(71);
        jobs.execute(effect::Freeze{71, true});
        jobs.execute(effect::Freeze{71, false});
        EXPECT_EQ(process(70).suspend_count, 0);
        EXPECT_EQ(process(71).suspend_count, 0) << "a freeze ran after the stop's time was up";
        EXPECT_TRUE(fakes.processes->tool_runs.empty());
    }
    {
        SCOPED_TRACE("an adoption's deadline");
        EffectExecutor& jobs = fresh_executor();
        process(72).suspend_count = 1;
        jobs.execute(effect::Unfreeze{72, true, past});
        EXPECT_EQ(process(72).suspend_count, 0);
        EXPECT_TRUE(fakes.processes->tool_runs.empty());
        process(73);
        jobs.execute(effect::Freeze{73, true});
        EXPECT_EQ(process(73).suspend_count, 1);
        EXPECT_EQ(fakes.processes->tool_runs.size(), 1u);
    }
}

// Past a stop's deadline the worker hands every unfreeze left to one call:
// each process is resumed natively, the tool is neither run nor looked for,
// and one line tells the outcome, naming the processes that stay frozen.
TEST_F(EffectJobs, UnfreezesPastTheStopsDeadlineGoAtOnceWithOneLine) {
    fakes.processes->tool_present = true;
    for (std::uint32_t pid = 80; pid < 83; ++pid) process(pid).suspend_count = 1;
    // 83 has ended: its resume fails.
    const std::vector<effect::Unfreeze> jobs{{80, true}, {81, false}, {83, true}, {82, true}};
    const auto per_job = LogCapture::instance().count("普通解冻成功") + LogCapture::instance().count("增强解冻失败");
    EXPECT_EQ(logged_by("核心停止的时限已到，未再运行 pssuspend64.exe，直接恢复了 3 个进程 (pid=80, 81, 82)；1 个解冻失败: "
                        "(pid=83): OpenProcess 失败（需要 PROCESS_SUSPEND_RESUME 权限）: gone",
                        [&] { executor().resume_at_once(jobs); }),
              1u);
    EXPECT_EQ(LogCapture::instance().count("普通解冻成功") + LogCapture::instance().count("增强解冻失败"), per_job);
    for (std::uint32_t pid = 80; pid < 83; ++pid) EXPECT_EQ(process(pid).suspend_count, 0) << pid;
    EXPECT_TRUE(fakes.processes->tool_runs.empty());
    EXPECT_EQ(executor().unfreeze_failures()->pids(), std::set<std::uint32_t>{83});

    // All resumed: a debug line alone, and a pid that failed before is taken out.
    process(83).suspend_count = 1;
    EXPECT_EQ(logged_by("核心停止的时限已到，未再运行 pssuspend64.exe，直接恢复了 1 个进程 (pid=83)",
                        [&] { executor().resume_at_once({{83, true}}); }),
              1u);
    EXPECT_EQ(process(83).suspend_count, 0);
    EXPECT_TRUE(executor().unfreeze_failures()->pids().empty());
}

TEST_F(EffectJobs, MissingToolIsReportedOncePerRun) {
    process(7);
    const auto warnings = logged_by("已启用增强冻结，但核心所在目录下没有 pssuspend64.exe，本次运行一律改用普通冻结", [&] {
        for (int i = 0; i < 3; ++i) run(effect::Freeze{7, true});
    });
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(process(7).suspend_count, 3);
    EXPECT_TRUE(fakes.processes->tool_runs.empty());
}

TEST_F(EffectJobs, FailedFreezeCountsNothingAndFailedUnfreezeKeepsTheSpan) {
    EXPECT_EQ(logged_by("冻结失败，该进程未被冻结 (pid=0): OpenProcess 失败（需要 PROCESS_SUSPEND_RESUME 权限）: gone",
                        [&] { run(effect::Freeze{0, false, 1}); }),
              1u);
    EXPECT_EQ(stats().freeze_count, 0u);
    EXPECT_TRUE(handed_back().empty()) << "a failed freeze is no hand-back";

    process(9);
    run(effect::Freeze{9, false});
    fakes.processes->processes.erase(9);
    EXPECT_EQ(logged_by("解冻失败 (pid=9): ", [&] { run(effect::Unfreeze{9, false}); }), 1u);
    EXPECT_TRUE(freeze_running(9)) << "a later successful unfreeze adds the whole span";
}

TEST_F(EffectJobs, TrimCountsReleasedBytesOnly) {
    process(3).working_set = 10'000;
    process(3).working_set_after_trim = 4'000;
    process(4).working_set = 1'000;
    process(4).working_set_after_trim = 2'000;
    run(effect::TrimWorkingSet{3});
    run(effect::TrimWorkingSet{4});
    EXPECT_EQ(stats().memory_freed_bytes, 6'000u);
    EXPECT_EQ(logged_by("清空工作集失败，该进程的内存占用不会下降 (pid=5): ", [&] { run(effect::TrimWorkingSet{5}); }), 1u);
}

// ---- a freeze meets a window ----

// A freeze decided while the process showed nothing may find a window on
// screen when its turn comes: neither the tool nor the native suspend runs,
// each such job is handed back once with its own ticket (on the caller's
// thread, nothing suspended), and the statistics stay as they were. A later
// freeze that meets no window is carried out and undone as usual.
TEST_F(EffectJobs, AProcessShowingAWindowIsHandedBackNotFrozen) {
    fakes.processes->tool_present = true;
    process(30).window_visible = true;
    EXPECT_EQ(logged_by("进程仍显示着窗口，本次不冻结，已交还核心待窗口不再显示时再试 (pid=30)",
                        [&] { run(effect::Freeze{30, true, 301}); }),
              1u);
    run(effect::Freeze{30, false, 302});
    EXPECT_EQ(process(30).suspend_count, 0);
    EXPECT_TRUE(fakes.processes->tool_runs.empty());
    EXPECT_TRUE(fakes.processes->native_order.empty());
    EXPECT_EQ(handed_back(), (std::vector<FreezeHandedBack>{{30, 301}, {30, 302}}));
    for (const testing::HandBack& hand_back : fakes.hand_backs->list()) {
        EXPECT_EQ(hand_back.suspend_count, 0);
        EXPECT_EQ(hand_back.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(stats().freeze_count, 0u);
    EXPECT_FALSE(freeze_running(30));

    process(30).window_visible = false;
    run(effect::Freeze{30, false, 303});
    EXPECT_EQ(process(30).suspend_count, 1);
    EXPECT_EQ(stats().freeze_count, 1u);
    EXPECT_TRUE(freeze_running(30));
    EXPECT_EQ(handed_back().size(), 2u);
    run(effect::Unfreeze{30, false});
    EXPECT_EQ(process(30).suspend_count, 0);
    EXPECT_FALSE(freeze_running(30));
}

// With no receiver, a freeze that meets a window is only dropped (with its
// line), and still counts as handed back for its unfreeze: a suspension
// that another program made meanwhile stays.
TEST_F(EffectJobs, WithoutAReceiverAFreezeThatMeetsAWindowIsDropped) {
    fakes.receives_hand_backs = false;
    process(31).window_visible = true;
    EXPECT_EQ(logged_by("进程仍显示着窗口，本次不冻结，已交还核心待窗口不再显示时再试 (pid=31)",
                        [&] { run(effect::Freeze{31, false, 311}); }),
              1u);
    EXPECT_EQ(process(31).suspend_count, 0);
    EXPECT_TRUE(handed_back().empty());
    process(31).suspend_count = 1;
    run(effect::Unfreeze{31, false});
    EXPECT_EQ(process(31).suspend_count, 1);
}

// The program shows a window just as it is suspended (a show command still
// on its way lands), at once or only once its threads have stopped: the
// suspend is undone at once by the way it was made, the freeze counts for
// nothing and is handed back once it is undone, and a later freeze that
// meets no window is carried out.
TEST_F(EffectJobs, AWindowShowingRightAfterTheSuspendUndoesItAtOnce) {
    using testing::ToolOutcome;
    const struct {
        const char* name;
        bool enhanced;
        std::deque<bool> looks_after_suspend;  // then the window shows
        bool tool_resume_fails;
        const char* warning;
    } cases[] = {
        {"native, at once", false, {}, false, nullptr},
        {"native, after the pause", false, {false}, false, nullptr},
        {"tool, at once", true, {}, false, nullptr},
        {"tool, after the pause", true, {false}, false, nullptr},
        {"tool whose resume fails", true, {}, true, "增强解冻失败，回退普通解冻 (pid="},
    };
    fakes.processes->tool_present = true;
    std::uint32_t pid = 130;
    std::uint64_t freezes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++pid;
        process(pid);
        EffectExecutor& jobs = fresh_executor();
        const std::string pid_text = std::to_string(pid);
        const std::uint64_t ticket = 1000 + pid;
        fakes.hand_backs->clear();
        fakes.processes->tool_runs.clear();
        fakes.processes->native_order.clear();
        fakes.processes->tool_outcome = ToolOutcome::Ok;
        fakes.processes->after_suspend = [&](testing::FakeProcess& p) {
            p.window_answers = c.looks_after_suspend;
            p.window_visible = true;
            if (c.tool_resume_fails) fakes.processes->tool_outcome = ToolOutcome::Failure;
        };
        const auto warnings = c.warning ? LogCapture::instance().count(c.warning) : 0;
        EXPECT_EQ(logged_by("冻结后进程又显示了窗口，已立即恢复，本次不冻结，已交还核心 (pid=" + pid_text + ")",
                            [&] { jobs.execute(effect::Freeze{pid, c.enhanced, ticket}); }),
                  1u);
        EXPECT_EQ(process(pid).suspend_count, 0);
        EXPECT_EQ(handed_back(), (std::vector<FreezeHandedBack>{{pid, ticket}}));
        ASSERT_EQ(fakes.hand_backs->list().size(), 1u);
        EXPECT_EQ(fakes.hand_backs->list()[0].suspend_count, 0) << "handed back only once undone";
        EXPECT_EQ(stats().freeze_count, freezes);
        EXPECT_FALSE(freeze_running(pid));
        if (c.enhanced) {
            ASSERT_GE(fakes.processes->tool_runs.size(), 2u);
            EXPECT_EQ(fakes.processes->tool_runs[0], std::vector<std::string>{pid_text});
            EXPECT_EQ(fakes.processes->tool_runs[1], (std::vector<std::string>{"-r", pid_text}));
            EXPECT_EQ(fakes.processes->native_order,
                      c.tool_resume_fails ? std::vector<std::string>{"r" + pid_text} : std::vector<std::string>{});
        } else {
            EXPECT_TRUE(fakes.processes->tool_runs.empty());
            EXPECT_EQ(fakes.processes->native_order, (std::vector<std::string>{"s" + pid_text, "r" + pid_text}));
        }
        if (c.warning) {
            EXPECT_EQ(LogCapture::instance().count(c.warning), warnings + 1);
        }

        fakes.processes->after_suspend = nullptr;
        fakes.processes->tool_outcome = ToolOutcome::Ok;
        process(pid).window_visible = false;
        jobs.execute(effect::Freeze{pid, c.enhanced, ticket + 1});
        EXPECT_EQ(process(pid).suspend_count, 1);
        EXPECT_EQ(stats().freeze_count, ++freezes);
        EXPECT_EQ(handed_back().size(), 1u);
        jobs.execute(effect::Unfreeze{pid, c.enhanced});
        EXPECT_EQ(process(pid).suspend_count, 0);
    }
}

// The resume after the window showed fails: the process stays suspended, so
// the freeze counts and is not handed back (the sender's freeze stands, and
// its unfreeze tries the resume again).
TEST_F(EffectJobs, AFailedUndoCountsTheFreezeAndHandsNothingBack) {
    process(140);
    fakes.processes->after_suspend = [](testing::FakeProcess& p) { p.window_visible = true; };
    fakes.processes->resume_refused = true;
    EXPECT_EQ(logged_by("冻结后进程又显示了窗口，但恢复失败，该进程仍处于冻结 (pid=140): NtResumeProcess 失败",
                        [&] { run(effect::Freeze{140, false, 1401}); }),
              1u);
    EXPECT_EQ(process(140).suspend_count, 1);
    EXPECT_TRUE(handed_back().empty());
    EXPECT_EQ(stats().freeze_count, 1u);
    EXPECT_TRUE(freeze_running(140));
    fakes.processes->resume_refused = false;
    run(effect::Unfreeze{140, false});
    EXPECT_EQ(process(140).suspend_count, 0);
    EXPECT_FALSE(freeze_running(140));
}

// A running process would page its memory straight back in: a trim behind
// a freeze that was handed back is skipped, one behind a freeze carried out
// runs, and the next freeze of the process ends the skipping.
TEST_F(EffectJobs, ATrimBehindAHandedBackFreezeIsSkipped) {
    process(150).working_set = 10'000;
    process(150).working_set_after_trim = 4'000;
    run(effect::Freeze{150, false, 1501});
    run(effect::TrimWorkingSet{150});
    EXPECT_EQ(fakes.processes->native_order, (std::vector<std::string>{"s150", "t150"}));
    EXPECT_EQ(stats().memory_freed_bytes, 6'000u);
    run(effect::Unfreeze{150, false});

    process(150).working_set = 10'000;
    process(150).window_visible = true;
    run(effect::Freeze{150, false, 1502});
    EXPECT_EQ(logged_by("该进程的冻结已交还核心，进程仍在运行，跳过清空工作集 (pid=150)",
                        [&] { run(effect::TrimWorkingSet{150}); }),
              1u);
    EXPECT_EQ(process(150).working_set, 10'000u);
    EXPECT_EQ(stats().memory_freed_bytes, 6'000u);

    process(150).window_visible = false;
    run(effect::Freeze{150, false, 1503});
    run(effect::TrimWorkingSet{150});
    EXPECT_EQ(fakes.processes->native_order,
              (std::vector<std::string>{"s150", "t150", "r150", "s150", "t150"}));
    EXPECT_EQ(stats().memory_freed_bytes, 12'000u);
    run(effect::Unfreeze{150, false});
    EXPECT_EQ(process(150).suspend_count, 0);
}

// While a freeze is handed back, the user's other tool may suspend the
// program: the unfreeze behind the hand-back resumes only what an earlier
// freeze of this run, or a resume that failed, left suspended, never the
// other tool's suspension. Afterwards the hand-back is forgotten: a freeze
// that meets no window is carried out and undone as usual.
TEST_F(EffectJobs, AnUnfreezeBehindAHandedBackFreezeResumesOnlyWhatIsOurs) {
    const struct {
        const char* name;
        bool frozen_before;  // an earlier freeze of it was carried out
        bool failed_before;  // an earlier resume of it failed
        const char* line;
    } cases[] = {
        {"only handed back", false, false, "解冻时该进程最近的冻结已交还核心，该进程未被冻结，无需恢复 (pid="},
        {"frozen before", true, false, "解冻时该进程最近的冻结已交还核心，该进程之前的冻结照常解冻 (pid="},
        {"a resume failed before", false, true, "解冻时该进程最近的冻结已交还核心，该进程之前的冻结照常解冻 (pid="},
    };
    std::uint32_t pid = 150;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++pid;
        const std::string resume = "r" + std::to_string(pid);
        process(pid);
        if (c.frozen_before) run(effect::Freeze{pid, false, 1});
        if (c.failed_before) {
            process(pid).suspend_count = 1;
            fakes.processes->resume_refused = true;
            run(effect::Unfreeze{pid, false});
            fakes.processes->resume_refused = false;
            ASSERT_TRUE(executor().unfreeze_failures()->pids().contains(pid));
        }
        const int suspended_before = process(pid).suspend_count;
        process(pid).window_visible = true;
        run(effect::Freeze{pid, false, 2});
        EXPECT_EQ(process(pid).suspend_count, suspended_before) << "handed back";
        ++process(pid).suspend_count;  // the other tool's
        const auto freezes = stats().freeze_count;
        const auto resumes = std::ranges::count(fakes.processes->native_order, resume);
        EXPECT_EQ(logged_by(std::string(c.line) + std::to_string(pid) + ")", [&] { run(effect::Unfreeze{pid, false}); }),
                  1u);
        const bool needs_resume = c.frozen_before || c.failed_before;
        EXPECT_EQ(std::ranges::count(fakes.processes->native_order, resume), resumes + (needs_resume ? 1 : 0));
        EXPECT_EQ(process(pid).suspend_count, 1) << "only the other tool's suspension is left";
        EXPECT_FALSE(executor().unfreeze_failures()->pids().contains(pid));
        EXPECT_FALSE(freeze_running(pid));
        EXPECT_EQ(stats().freeze_count, freezes);

        process(pid).window_visible = false;
        run(effect::Freeze{pid, false, 3});
        EXPECT_EQ(process(pid).suspend_count, 2);
        EXPECT_EQ(stats().freeze_count, freezes + 1);
        run(effect::Unfreeze{pid, false});
        EXPECT_EQ(process(pid).suspend_count, 1);
        EXPECT_FALSE(freeze_running(pid));
    }
    EXPECT_EQ(handed_back().size(), 3u);
    EXPECT_TRUE(executor().unfreeze_failures()->pids().empty());
}

// Past a stop's deadline the unfreezes left go at once, with the same rule:
// one behind a freeze that was only handed back resumes nothing, one behind
// a hand-back that follows a freeze carried out resumes it, and one of a
// process this run never touched resumes as usual. The hand-back is then
// forgotten.
TEST_F(EffectJobs, PastTheStopsDeadlineAnUnfreezeBehindAHandedBackFreezeResumesOnlyWhatIsOurs) {
    process(170).window_visible = true;
    run(effect::Freeze{170, false, 1701});
    process(170).suspend_count = 1;  // the other tool's
    process(171).suspend_count = 1;
    process(172);
    run(effect::Freeze{172, false, 1721});
    process(172).window_visible = true;
    run(effect::Freeze{172, false, 1722});
    ASSERT_EQ(handed_back(), (std::vector<FreezeHandedBack>{{170, 1701}, {172, 1722}}));
    fakes.processes->native_order.clear();
    EXPECT_EQ(logged_by("核心停止的时限已到，未再运行 pssuspend64.exe，直接恢复了 2 个进程 (pid=171, 172)",
                        [&] { executor().resume_at_once({{170, false}, {171, false}, {172, false}}); }),
              1u);
    EXPECT_EQ(fakes.processes->native_order, (std::vector<std::string>{"r171", "r172"}));
    EXPECT_EQ(process(170).suspend_count, 1);
    EXPECT_FALSE(freeze_running(172));
    EXPECT_TRUE(executor().unfreeze_failures()->pids().empty());
    run(effect::TrimWorkingSet{170});
    EXPECT_EQ(fakes.processes->native_order, (std::vector<std::string>{"r171", "r172", "t170"}));
}

// ---- efficiency mode ----

struct EfficiencyCase {
    const char* name;
    PriorityClass priority;
    bool controlled_before;
    int switch_ons;               // EfficiencyOn jobs before the one EfficiencyOff
    PriorityClass priority_while_on;
    PriorityClass priority_after;
    bool controlled_after;
};

TEST_F(EffectJobs, EfficiencyModeGivesBackExactlyWhatItTook) {
    const EfficiencyCase cases[] = {
        {"normal process", PriorityClass::Normal, false, 1, PriorityClass::Idle, PriorityClass::Normal, false},
        {"high priority keeps its class", PriorityClass::Other, false, 1, PriorityClass::Other, PriorityClass::Other, false},
        {"own throttling is kept", PriorityClass::Normal, true, 1, PriorityClass::Idle, PriorityClass::Normal, true},
        {"second switch-on keeps the first record", PriorityClass::Normal, false, 2, PriorityClass::Idle,
         PriorityClass::Normal, false},
        {"never switched on, found idle", PriorityClass::Idle, true, 0, PriorityClass::Idle, PriorityClass::Normal, false},
    };
    std::uint32_t pid = 100;
    for (const EfficiencyCase& c : cases) {
        ++pid;
        process(pid).priority = c.priority;
        process(pid).throttling_controlled = c.controlled_before;
        for (int i = 0; i < c.switch_ons; ++i) run(effect::EfficiencyOn{pid});
        EXPECT_EQ(process(pid).priority, c.priority_while_on) << c.name;
        if (c.switch_ons > 0) {
            EXPECT_TRUE(process(pid).throttling_controlled) << c.name;
        }
        run(effect::EfficiencyOff{pid});
        EXPECT_EQ(process(pid).priority, c.priority_after) << c.name;
        EXPECT_EQ(process(pid).throttling_controlled, c.controlled_after) << c.name;
        EXPECT_FALSE(executor().efficiency_state().contains(pid)) << c.name;
    }
    EXPECT_EQ(stats().efficiency_count, 5u);
}

TEST_F(EffectJobs, RejectedThrottlingChangesNothing) {
    process(5).priority = PriorityClass::Normal;
    fakes.processes->throttling_rejected = true;
    EXPECT_EQ(logged_by("开启效率模式失败，该进程的能耗不会下降 (pid=5): 设置 EcoQoS 失败: refused",
                        [&] { run(effect::EfficiencyOn{5}); }),
              1u);
    EXPECT_EQ(process(5).priority, PriorityClass::Normal);
    EXPECT_TRUE(executor().efficiency_state().empty());
    EXPECT_EQ(stats().efficiency_count, 0u);
}

TEST_F(EffectJobs, EfficiencyOffOfAGoneProcessKeepsTheRecord) {
    process(5);
    run(effect::EfficiencyOn{5});
    fakes.processes->processes.erase(5);
    EXPECT_EQ(logged_by("撤销效率模式失败 (pid=5): OpenProcess 失败（需要 PROCESS_SET_INFORMATION 权限）: gone",
                        [&] { run(effect::EfficiencyOff{5}); }),
              1u);
    EXPECT_TRUE(executor().efficiency_state().contains(5));
}

// ---- muting ----

class Muting : public EffectJobs {
protected:
    Muting() {
        // Two processes of one browser, a player the user muted, an unrelated game.
        process(10).path = "C:\\Apps\\Browser.exe";
        process(11).path = "c:\\apps\\browser.EXE";
        process(12).path = "C:\\Apps\\player.exe";
        process(13).path = "C:\\Games\\game.exe";
        fakes.audio->sessions = {{10}, {11}, {12, true}, {13}};
    }
    bool muted(std::uint32_t pid) { return fakes.audio->session(pid).muted; }
};

TEST_F(Muting, OneJobReachesEverySessionOfTheSameExecutable) {
    run(effect::Mute{10, ""});
    EXPECT_TRUE(muted(10));
    EXPECT_TRUE(muted(11));
    EXPECT_FALSE(muted(13));
    EXPECT_EQ(executor().mute_state(), (MuteState{{10, true}, {11, true}}));
    run(effect::Unmute{10, "C:\\Apps\\Browser.exe"});
    EXPECT_FALSE(muted(10));
    EXPECT_FALSE(muted(11));
    EXPECT_TRUE(executor().mute_state().empty());
}

TEST_F(Muting, TheUsersOwnMuteSurvivesTheRestore) {
    run(effect::Mute{12, "C:\\Apps\\player.exe"});
    EXPECT_EQ(executor().mute_state(), (MuteState{{12, false}}));
    run(effect::Unmute{12, "C:\\Apps\\player.exe"});
    EXPECT_TRUE(muted(12));
}

TEST_F(Muting, ASecondMuteNeverTurnsOursIntoTheUsers) {
    run(effect::Mute{10, ""});
    run(effect::Mute{11, ""});  // the browser's other process, or a second hide
    EXPECT_EQ(executor().mute_state(), (MuteState{{10, true}, {11, true}}));
    run(effect::Unmute{11, "C:\\Apps\\Browser.exe"});
    EXPECT_FALSE(muted(10));
    EXPECT_FALSE(muted(11));
}

TEST_F(Muting, UnmuteWithoutPathReachesOnlyThatProcess) {
    run(effect::Mute{10, ""});
    run(effect::Unmute{11, ""});
    EXPECT_TRUE(muted(10));
    EXPECT_FALSE(muted(11));
    EXPECT_EQ(executor().mute_state(), (MuteState{{10, true}}));
}

TEST_F(Muting, AfterARestartUnmuteReachesEveryMatchingSession) {
    fakes.audio->session(12).muted = true;
    run(effect::Unmute{12, "C:\\Apps\\player.exe"});  // nothing recorded in this run
    EXPECT_FALSE(muted(12));
}

TEST_F(Muting, FailuresAreLoggedAndPidZeroDoesNothing) {
    run(effect::Mute{0, ""});
    EXPECT_EQ(fakes.audio->walks, 0);

    fakes.audio->session(11).fail_set = true;
    EXPECT_EQ(logged_by("静音失败，该进程的声音未受影响 (pid=10): 设备已移除 (0x88890004)",
                        [&] { run(effect::Mute{10, ""}); }),
              1u);
    EXPECT_EQ(executor().mute_state(), (MuteState{{10, true}})) << "sessions before the error stay recorded";

    fakes.audio->failure = "没有音频设备 (0x80070490)";
    EXPECT_EQ(logged_by("静音失败，该进程的声音未受影响 (pid=13): 没有音频设备 (0x80070490)",
                        [&] { run(effect::Mute{13, ""}); }),
              1u);
    EXPECT_EQ(logged_by("取消静音失败，该进程可能仍处于静音 (pid=13): 没有音频设备",
                        [&] { run(effect::Unmute{13, ""}); }),
              1u);
}

// ---- media ----

class Media : public EffectJobs {
protected:
    Media() {
        fakes.media->sessions = {{"Browser.exe"}, {"Other.App"}};
        process(20).path = "C:\\Apps\\browser.exe";
        process(21).path = "C:\\Games\\game.exe";
        fakes.audio->sessions = {{20, false, true, 1}, {21, false, true, 1}};
    }
};

TEST_F(Media, SessionIsPausedThroughTheMediaServiceWithoutAKeyPress) {
    run(effect::PauseMedia{{{"C:\\Apps\\browser.exe", 20}, {"C:\\APPS\\BROWSER.EXE", 22}}});
    EXPECT_EQ(fakes.media->sessions[0].status, kMediaStatusPaused);
    EXPECT_EQ(fakes.media->sessions[1].status, kMediaStatusPlaying);
    EXPECT_EQ(fakes.key->presses, 0);
    EXPECT_EQ(executor().media_pause_state().ids(), std::set<std::string>{"Browser.exe"});

    fakes.media->calls = 0;
    run(effect::ResumeMedia{{{"C:\\Apps\\browser.exe", 20}}});
    EXPECT_EQ(fakes.media->calls, 1);
    EXPECT_EQ(fakes.media->sessions[0].status, kMediaStatusPlaying);
    EXPECT_TRUE(executor().media_pause_state().empty());
}

TEST_F(Media, PlayingProgramWithoutASessionGetsOneKeyPress) {
    run(effect::PauseMedia{{{"C:\\Games\\game.exe", 21}, {"", 20}}});
    EXPECT_EQ(fakes.key->presses, 1);
}

TEST_F(Media, SilentProgramGetsNoKeyPress) {
    fakes.audio->session(21).state = 0;
    run(effect::PauseMedia{{{"C:\\Games\\game.exe", 21}}});
    EXPECT_EQ(fakes.key->presses, 0);
}

TEST_F(Media, TargetsWithoutPathsSkipTheMediaService) {
    run(effect::PauseMedia{{{"", 21}}});
    EXPECT_EQ(fakes.media->calls, 0);
    EXPECT_EQ(fakes.key->presses, 1);
}

TEST_F(Media, ResumeAfterNothingWasPausedStartsNoThread) {
    run(effect::ResumeMedia{{{"C:\\Apps\\browser.exe", 20}}});
    EXPECT_EQ(fakes.media->calls, 0);
}

TEST_F(Media, SessionResumedByTheUserIsLeftAloneAndStaysRecorded) {
    run(effect::PauseMedia{{{"C:\\Apps\\browser.exe", 20}}});
    fakes.media->sessions[0].status = kMediaStatusPlaying;
    run(effect::ResumeMedia{{{"C:\\Apps\\browser.exe", 20}}});
    EXPECT_TRUE(executor().media_pause_state().contains("Browser.exe"));
    run(effect::DropMediaPause{});
    EXPECT_TRUE(executor().media_pause_state().empty());
}

TEST_F(Media, FailingMediaServiceFallsBackToTheKey) {
    fakes.media->failure = "没有注册类 (0x80040154)";
    EXPECT_EQ(logged_by("枚举媒体会话失败，本次改用全局媒体键: 没有注册类 (0x80040154)",
                        [&] { run(effect::PauseMedia{{{"C:\\Apps\\browser.exe", 20}}}); }),
              1u);
    EXPECT_EQ(fakes.key->presses, 1);

    fakes.audio->failure = "E_NOTIMPL";
    EXPECT_EQ(logged_by("枚举音频会话失败，本次按「目标没在播放」处理，不发送媒体暂停键: E_NOTIMPL",
                        [&] { run(effect::PauseMedia{{{"C:\\Apps\\browser.exe", 20}}}); }),
              1u);
    EXPECT_EQ(fakes.key->presses, 1);
}

TEST_F(Media, HangingMediaServiceIsGivenUpAfterTheWait) {
    executor(150ms);
    fakes.media->hang = true;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(logged_by("媒体会话在 0.15s 内没有响应，本次跳过暂停媒体",
                        [&] { run(effect::PauseMedia{{{"C:\\Apps\\browser.exe", 20}}}); }),
              1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(fakes.key->presses, 1) << "nothing covered: the key check runs";
    // The abandoned thread finishes later and still records what it paused.
    fakes.media->release();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (executor().media_pause_state().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(executor().media_pause_state().contains("Browser.exe"));
}

TEST(MediaMatching, SessionIdMatchesPathOrFileName) {
    EXPECT_TRUE(aumid_matches_target("Chrome", "Chrome"));
    EXPECT_TRUE(aumid_matches_target("chrome.exe", "C:\\Program Files\\Google\\Chrome.EXE"));
    EXPECT_TRUE(aumid_matches_target("C:\\x\\A.exe", "c:\\X\\a.exe"));
    EXPECT_FALSE(aumid_matches_target("", "a.exe"));
    EXPECT_FALSE(aumid_matches_target("a.exe", ""));
    EXPECT_FALSE(aumid_matches_target("Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "C:\\a\\music.exe"));
    EXPECT_EQ(distinct_target_texts({{"C:\\A.exe", 1}, {"", 2}, {"c:\\a.EXE", 3}, {"C:\\b.exe", 4}}),
              (std::vector<std::string>{"C:\\A.exe", "C:\\b.exe"}));
}

}  // namespace
}  // namespace veilmark
