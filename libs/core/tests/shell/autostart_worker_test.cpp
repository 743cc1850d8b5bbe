// The autostart worker: jobs run one after another away from the caller,
// and a job that hangs (a task scheduler that never answers) holds up
// neither the caller nor the worker's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "veilmark/core/shell/autostart_worker.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

TEST(AutostartWorker, RunsJobsInOrderOffTheCallersThread) {
    AutostartWorker worker;
    std::mutex lock;
    std::vector<int> order;
    std::promise<std::thread::id> ran_on;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    ASSERT_TRUE(worker.post([&, open] {
        ran_on.set_value(std::this_thread::get_id());
        open.wait();  // a task scheduler that takes its time
        const std::lock_guard guard(lock);
        order.push_back(1);
    }));
    std::promise<void> done;
    const auto posted_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(worker.post([&] {
        {
            const std::lock_guard guard(lock);
            order.push_back(2);
        }
        done.set_value();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - posted_at, 1s) << "the caller waited for the first job";
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    gate.set_value();
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    const std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AutostartWorker, ItsEndWaitsForNoHungJobAndDropsTheQueuedOnes) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> queued_share = held;
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    std::shared_ptr<std::atomic<bool>> mark;
    std::promise<void> started;
    std::optional<AutostartWorker> worker(std::in_place);
    mark = worker->registration();
    ASSERT_TRUE(worker->post([open, &started, mark] {
        started.set_value();
        open.wait();
        mark->store(true);
    }));
    ASSERT_TRUE(worker->post([share = std::move(held)] {}));
    started.get_future().wait();
    const auto ending = std::chrono::steady_clock::now();
    worker.reset();  // its first job still hung
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
    EXPECT_TRUE(queued_share.expired()) << "a job queued behind the hung one was kept";
    EXPECT_FALSE(mark->load());
    gate->set_value();  // the hung job finishes later, on what it holds
    for (int i = 0; i < 200 && !mark->load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(mark->load());
}

TEST(AutostartWorker, TheCheckMarkIsWhatTheJobsLastRead) {
    AutostartWorker worker;
    EXPECT_FALSE(worker.registered());
    std::promise<void> done;
    ASSERT_TRUE(worker.post([mark = worker.registration(), &done] {
        mark->store(true);
        done.set_value();
    }));
    done.get_future().wait();
    EXPECT_TRUE(worker.registered());
}

}  // namespace
}  // namespace veilmark
