// The dispatcher: the exact name table, argument reading, the three modes,
// and answers that arrive exactly once, in completion order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "shell/pools.hpp"
#include "veilmark/common/file_system.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;

// Collects answers from any thread.
struct Answers {
    // The mutex guards got; changed wakes wait_for each time an answer is stored.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Answer>> got;

    // The label records which call an answer belongs to, since answers from the pools may arrive
    // in any order.
    Reply reply_for(std::string label) {
        return Reply([this, label](Answer answer) {
            std::lock_guard lock(mutex);
            got.emplace_back(label, std::move(answer));
            changed.notify_all();
        });
    }
    // Returns false if fewer than count answers arrive within limit, so a missing answer fails the
    // test instead of hanging it.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return got.size() >= count; });
    }
};

// Builds an argument object, adding the members in the order given.
json::Value object_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value value = json::make_object();
    for (const auto& [key, member] : members) value.add(key, member);
    return value;
}

TEST(Dispatcher, ErrorTextsGoToThePageWithTheProfileFolderMasked) {
    struct Case {
        Answer answer;
        Answer masked;
    };
    const std::string profile = "C:\\Users\\Ann";
    const Case cases[] = {
        {std::unexpected("备份已写到 C:\\users\\ANN\\AppData\\x.bak"),
         std::unexpected("备份已写到 %USERPROFILE%\\AppData\\x.bak")},
        {std::unexpected("D:\\Users\\Ann 与 C:\\Users\\Ann"), std::unexpected("D:\\Users\\Ann 与 %USERPROFILE%")},
        {std::unexpected("没有路径"), std::unexpected("没有路径")},
        // An answer is the command's data, never changed.
        {json::Value("C:\\Users\\Ann\\a.txt"), json::Value("C:\\Users\\Ann\\a.txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_error_text(c.answer, profile), c.masked);

    // Every command's error on its way to the page, with this user's folder.
#ifndef _WIN32
    if (!environment_path("USERPROFILE")) ::setenv("USERPROFILE", "/home/ann", 1);
#endif
    // On Windows the real folder is used; elsewhere a folder was set above when absent, so there
    // is always one to mask.
    const auto folder = environment_path("USERPROFILE");
    ASSERT_TRUE(folder.has_value());
    const std::string text = path_text_strict(*folder).value_or(std::string());
    ASSERT_FALSE(text.empty());
    Answers answers;
    // Both executors run jobs inline, so all three answers exist once the invokes return. The
    // three names cover the quick, blocking and task modes, as the labels show.
    Dispatcher dispatcher([](auto job) { job(); }, [](auto job) { job(); });
    for (const char* name : {"load_config", "save_config", "start_core"}) {
        ASSERT_TRUE(dispatcher.install(name, [&](const CommandArgs&) -> Answer {
            return std::unexpected("无法读取 " + text + "\\config.json");
        }));
    }
    ASSERT_TRUE(dispatcher.invoke("load_config", json::make_object(), answers.reply_for("quick")));
    // The arguments must pass each command's parsing (save_config needs config, start_core needs
    // elevated); otherwise an argument error would be answered instead of the body's text.
    ASSERT_TRUE(dispatcher.invoke("save_config", object_of({{"config", json::make_object()}}), answers.reply_for("blocking")));
    ASSERT_TRUE(dispatcher.invoke("start_core", object_of({{"elevated", json::Value(false)}}), answers.reply_for("task")));
    ASSERT_TRUE(answers.wait_for(3));
    for (const auto& [label, answer] : answers.got) {
        ASSERT_FALSE(answer.has_value()) << label;
        EXPECT_EQ(answer.error(), "无法读取 %USERPROFILE%\\config.json") << label;
    }
}

// 10 quick, 9 task and 23 blocking add up to the 42 entries.
TEST(Dispatcher, TableHasFortyTwoCommandsInThreeModes) {
    const auto& table = command_table();
    ASSERT_EQ(table.size(), 42u);
    int quick = 0, task = 0, blocking = 0;
    for (const CommandSpec& spec : table) {
        quick += spec.mode == CommandMode::Quick;
        task += spec.mode == CommandMode::Task;
        blocking += spec.mode == CommandMode::Blocking;
    }
    EXPECT_EQ(quick, 10);
    EXPECT_EQ(task, 9);
    EXPECT_EQ(blocking, 23);
}

// Any name that is not exactly in the table (other case, surrounding spaces, empty, a prefix)
// makes invoke return false. No body runs and no reply is sent.
TEST(Dispatcher, OnlyExactNamesAreKnownAndNothingRunsForOthers) {
    std::atomic<int> runs{0};
    Dispatcher dispatcher([](auto job) { job(); }, [](auto job) { job(); });
    dispatcher.install("app_info", [&](const CommandArgs&) -> Answer {
        ++runs;
        return json::Value("x");
    });
    Answers answers;
    for (const char* name : {"App_info", "APP_INFO", "app_info ", " app_info", "", "app_inf"}) {
        EXPECT_FALSE(dispatcher.invoke(name, json::make_object(), answers.reply_for(name))) << '"' << name << '"';
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(answers.got.empty()) << "unknown names are left to the bridge to answer";
    EXPECT_TRUE(dispatcher.invoke("app_info", json::make_object(), answers.reply_for("ok")));
    EXPECT_EQ(runs.load(), 1);
}

// When an argument is refused, the body does not run and the call is still answered once, with an
// error naming the command and the argument. In these cases an empty array and a negative hwnd are
// accepted, locale may be missing or null but not a number, rating 300 is refused while a missing
// rating is allowed, a negative pid is refused, and config may be null but not missing.
TEST(Dispatcher, ArgumentErrorsNameCommandAndArgumentAndRunNothing) {
    struct Case {
        const char* command;
        json::Value args;
        bool runs;
        const char* fragment;  // in the error when it does not run
    };
    const std::vector<Case> cases = {
        {"show_windows", json::make_object(), false, "命令 show_windows 的参数 hwnds 无效: missing field `hwnds`"},
        {"show_windows", object_of({{"hwnds", json::Value(nullptr)}}), false, "参数 hwnds 无效: invalid type: null"},
        {"show_windows", object_of({{"hwnds", json::Value("1")}}), false, "参数 hwnds 无效: invalid type: string"},
        {"show_windows", object_of({{"hwnds", json::make_array()}}), true, ""},
        {"show_windows", object_of({{"hwnds", json::Value(json::Array{json::Value(-5)})}}), true, ""},
        {"relvio_project_links", json::make_object(), true, ""},
        {"relvio_project_links", object_of({{"locale", json::Value(nullptr)}}), true, ""},
        {"relvio_project_links", object_of({{"locale", json::Value("en")}}), true, ""},
        {"relvio_project_links", object_of({{"locale", json::Value(3)}}), false, "参数 locale 无效"},
        {"relvio_submit_feedback",
         object_of({{"content", json::Value("c")}, {"rating", json::Value(300)}, {"contact", json::Value("")},
                    {"forwardToGithub", json::Value(false)}}),
         false, "参数 rating 无效"},
        {"relvio_submit_feedback",
         object_of({{"content", json::Value("c")}, {"contact", json::Value("")}, {"forwardToGithub", json::Value(false)}}),
         true, ""},
        {"freeze_pids",
         object_of({{"pids", json::Value(json::Array{json::Value(-1)})}, {"enhanced", json::Value(true)},
                    {"scope", json::Value("tree")}}),
         false, "参数 pids 无效"},
        {"start_core", object_of({{"elevated", json::Value("true")}}), false, "命令 start_core 的参数 elevated 无效"},
        {"save_config", object_of({{"config", json::Value(nullptr)}}), true, ""},
        {"save_config", json::make_object(), false, "missing field `config`"},
    };
    for (const Case& c : cases) {
        std::atomic<int> runs{0};
        // A fresh dispatcher with inline executors for each case, so the single answer is already
        // there when the size is checked.
        Dispatcher dispatcher([](auto job) { job(); }, [](auto job) { job(); });
        ASSERT_TRUE(dispatcher.install(c.command, [&](const CommandArgs&) -> Answer {
            ++runs;
            return json::Value(nullptr);
        }));
        Answers answers;
        ASSERT_TRUE(dispatcher.invoke(c.command, c.args, answers.reply_for("x")));
        ASSERT_EQ(answers.got.size(), 1u) << c.command;
        EXPECT_EQ(runs.load(), c.runs ? 1 : 0) << c.command << " " << json::write_compact(c.args);
        if (!c.runs) {
            ASSERT_FALSE(answers.got[0].second.has_value());
            EXPECT_NE(answers.got[0].second.error().find(c.fragment), std::string::npos)
                << answers.got[0].second.error();
        }
    }
}

// Real pools. Two slow save_config calls are held at a gate on the blocking pool. app_info is
// answered on the calling thread before invoke returns. analytics_flush, on the task pool, gives
// the second answer. The gate opens only once both slow bodies are inside together, and they give
// answers three and four.
TEST(Dispatcher, ModesAnswerInCompletionOrderExactlyOnce) {
    WorkerPool tasks(task_pool_limits());
    WorkerPool blocking(blocking_pool_limits());
    Dispatcher dispatcher([&](auto job) { tasks.submit(std::move(job)); },
                          [&](auto job) { blocking.submit(std::move(job)); });
    std::thread::id ui = std::this_thread::get_id();
    std::atomic<bool> quick_inline{false}, blocking_elsewhere{false}, task_elsewhere{false};
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool release_slow = false;
    // Guarded by gate_mutex, like release_slow.
    int slow_inside = 0;  // save_config bodies running now

    dispatcher.install("app_info", [&](const CommandArgs&) -> Answer {
        quick_inline = std::this_thread::get_id() == ui;
        return json::Value("quick");
    });
    // A slow blocking body held until the fast one has answered.
    dispatcher.install("save_config", [&](const CommandArgs&) -> Answer {
        blocking_elsewhere = std::this_thread::get_id() != ui;
        std::unique_lock lock(gate_mutex);
        ++slow_inside;
        gate_changed.notify_all();
        // The 10 s bound lets a body finish even if the release never comes.
        gate_changed.wait_for(lock, 10s, [&] { return release_slow; });
        return json::Value("slow");
    });
    dispatcher.install("analytics_flush", [&](const CommandArgs&) -> Answer {
        task_elsewhere = std::this_thread::get_id() != ui;
        return json::Value("task");
    });

    Answers answers;
    json::Value config_args = object_of({{"config", json::make_object()}});
    ASSERT_TRUE(dispatcher.invoke("save_config", config_args, answers.reply_for("slow-1")));
    ASSERT_TRUE(dispatcher.invoke("save_config", config_args, answers.reply_for("slow-2")));
    ASSERT_TRUE(dispatcher.invoke("app_info", json::make_object(), answers.reply_for("quick")));
    {
        std::lock_guard lock(answers.mutex);
        ASSERT_EQ(answers.got.size(), 1u) << "the quick answer is sent before invoke returns";
        EXPECT_EQ(answers.got[0].first, "quick");
    }
    ASSERT_TRUE(dispatcher.invoke("analytics_flush", json::make_object(), answers.reply_for("task")));
    // Two answers: the quick one and the task's; both save_config bodies are still held.
    ASSERT_TRUE(answers.wait_for(2));
    bool both_inside = false;
    {
        std::unique_lock lock(gate_mutex);
        // Records whether the blocking pool ran both bodies at once. release_slow is set either
        // way, so the bodies end even when that check fails.
        both_inside = gate_changed.wait_for(lock, 5s, [&] { return slow_inside == 2; });
        release_slow = true;
    }
    gate_changed.notify_all();
    ASSERT_TRUE(answers.wait_for(4));
    // A short pause gives any duplicate answer time to arrive before the count of exactly four is
    // checked.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(answers.mutex);
    ASSERT_EQ(answers.got.size(), 4u) << "each call answered exactly once";
    EXPECT_EQ(answers.got[1].first, "task") << "answers follow completion, not call order";
    EXPECT_TRUE(quick_inline);
    EXPECT_TRUE(blocking_elsewhere) << "save_config runs on the blocking pool";
    EXPECT_TRUE(both_inside) << "both save_config calls ran at once";
    EXPECT_TRUE(task_elsewhere);
}

// A copy of a Reply shares its delivered state. The first send calls the callback and returns
// true; a later send through the copy returns false and does nothing.
TEST(Dispatcher, ReplyDeliversOnlyTheFirstAnswer) {
    int delivered = 0;
    Reply reply([&](Answer) { ++delivered; });
    Reply copy = reply;
    EXPECT_TRUE(reply.send(json::Value(1)));
    EXPECT_FALSE(copy.send(std::unexpected(std::string("late"))));
    EXPECT_EQ(delivered, 1);
}

// list_windows is in the table but has no installed body. invoke still accepts it and answers with
// an error, so the call is not left unanswered.
TEST(Dispatcher, CommandWithoutBodyIsRejectedNotDropped) {
    Dispatcher dispatcher([](auto job) { job(); }, [](auto job) { job(); });
    Answers answers;
    EXPECT_TRUE(dispatcher.invoke("list_windows", json::make_object(), answers.reply_for("x")));
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_FALSE(answers.got[0].second.has_value());
}

// Four 50 ms jobs submitted together may run on more than one thread. Once they are done and the
// pool is idle, the count falls back to one. Both loops share one 10 s deadline.
TEST(Pools, ExtraThreadsEndWhenIdle) {
    WorkerPool pool({"veilmark-test", 1, 4, 100ms});
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        pool.submit([&] {
            std::this_thread::sleep_for(50ms);
            ++done;
        });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(done.load(), 4);
    while (pool.thread_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.thread_count(), 1u);
}

// Before the program ends it waits, within a bound, for the bodies under way
// (a save still waiting for the file's lock).
TEST(Pools, WaitIdleWaitsForRunningAndQueuedJobsWithinItsBound) {
    // At most one thread, so the second job waits in the queue behind the first.
    WorkerPool pool({"veilmark-test", 0, 1, 1000ms});
    // With nothing submitted, wait_idle is true at once, even with a zero bound.
    EXPECT_TRUE(pool.wait_idle(0ms)) << "nothing to wait for";
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    pool.submit([&] {
        while (!release) std::this_thread::sleep_for(5ms);
        ++done;
    });
    pool.submit([&] { ++done; });  // queued behind the first
    // The first job spins until release is set, so the 100 ms bound runs out and wait_idle returns
    // false.
    EXPECT_FALSE(pool.wait_idle(100ms)) << "a job still runs";
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        release = true;
    });
    // The releaser frees the first job after 100 ms. wait_idle returns true only once the queued
    // job has run as well, which done == 2 confirms.
    EXPECT_TRUE(pool.wait_idle(10s));
    EXPECT_EQ(done.load(), 2) << "the queued job ran too";
    releaser.join();
}

}  // namespace
}  // namespace veilmark::config
