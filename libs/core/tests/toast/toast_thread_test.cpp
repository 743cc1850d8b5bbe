// The toast queue and thread: order, the end marker, the one-time
// preparation, smoke mode, the bounded drain; the notify helpers and the
// toast XML.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/core/toast/notifier.hpp"
#include "veilmark/core/toast/toast_xml.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

// What a fake presenter saw, shared with the test.
struct Journal {
    // Shared through shared_ptr between the test and a presenter that lives and dies on the toast
    // thread.
    std::mutex mutex;
    std::vector<std::string> events;
    // Set in the constructor, so it shows which thread called the factory.
    std::thread::id made_on;
    std::thread::id shown_on;
    bool prepare_result = true;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy taken under the lock, so the test can read while the toast thread is still
    // adding entries.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Lets a test hold the presenter inside show() until it opens the gate.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Starts open, so tests that never close the gate do not block.
    bool open = true;

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // The lock is released before notifying, so woken waiters do not contend for it right
        // away.
        changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and a release that happens before the wait starts.
        changed.wait(lock, [&] { return open; });
    }
};

class FakePresenter : public ToastPresenter {
public:
    FakePresenter(std::shared_ptr<Journal> journal, std::shared_ptr<Gate> gate)
        : journal_(std::move(journal)), gate_(std::move(gate)) {
        journal_->made_on = std::this_thread::get_id();
    }
    // "end" is logged when the thread drops its presenter, so it marks the last entry of every
    // run.
    ~FakePresenter() override { journal_->add("end"); }
    bool prepare() override {
        journal_->add("prepare");
        return journal_->prepare_result;
    }
    void show(const ToastMessage& message) override {
        // The message has already left the queue, so a closed gate holds the thread inside show()
        // with later messages still queued.
        gate_->pass();
        journal_->shown_on = std::this_thread::get_id();
        journal_->add(message.title + "|" + message.body);
    }

private:
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<Gate> gate_;
};

ToastPresenterFactory fake_factory(std::shared_ptr<Journal> journal, std::shared_ptr<Gate> gate) {
    // Shared pointers are captured by value; each factory call builds a fresh presenter on the
    // calling thread.
    return [journal, gate] { return std::make_unique<FakePresenter>(journal, gate); };
}

// Three cases are covered. After the end marker, receive returns none and later sends are ignored.
// Once every Notifier copy is reset, earlier messages are still delivered. Sending to a queue
// whose receiver is gone, or through a default-constructed Notifier, just returns.
TEST(ToastQueue, StopsAtTheEndMarkerOrWhenEverySenderIsGone) {
    {
        auto [notifier, receiver] = make_toast_queue();
        notifier.send({"a", "1"});
        notifier.send({"b", "2"});
        notifier.send_end_marker();
        notifier.send({"late", "3"});
        EXPECT_EQ(receiver.receive(), (ToastMessage{"a", "1"}));
        EXPECT_EQ(receiver.receive(), (ToastMessage{"b", "2"}));
        EXPECT_EQ(receiver.receive(), std::nullopt);
    }
    {
        auto [notifier, receiver] = make_toast_queue();
        // The copy counts as a sender, so the queue stays open until both are reset.
        Notifier copy = notifier;
        copy.send({"c", "3"});
        notifier.reset();
        copy.reset();
        // Messages sent before the last sender went are still delivered.
        EXPECT_EQ(receiver.receive(), (ToastMessage{"c", "3"}));
        EXPECT_EQ(receiver.receive(), std::nullopt);
    }
    {
        auto queue = make_toast_queue();
        Notifier notifier = queue.first;
        { ToastReceiver gone = std::move(queue.second); }
        notifier.send({"dropped", "silently"});  // must neither block nor fail
        Notifier().send({"no", "queue"});
    }
}

TEST(ToastThread, ShowsQueuedToastsInOrderAndDrainsThemBeforeTheEndMarker) {
    auto journal = std::make_shared<Journal>();
    auto gate = std::make_shared<Gate>();
    // The opener releases the gate 50ms into the drain, well inside the five-second limit tested
    // below.
    gate->close();  // hold the first toast so that all twenty queue up
    ToastHandle handle = start_toast_thread_with(fake_factory(journal, gate));
    std::vector<std::string> expected = {"prepare"};
    for (int i = 0; i < 20; ++i) {
        enqueue_toast(handle.notifier, "title " + std::to_string(i), "body " + std::to_string(i));
        expected.push_back("title " + std::to_string(i) + "|body " + std::to_string(i));
    }
    expected.push_back("end");
    // This copy outlives the handle, but the drain still ends the thread, so an open sender does
    // not keep it running.
    Notifier kept = handle.notifier;
    std::thread opener([gate] {
        std::this_thread::sleep_for(50ms);
        gate->release();
    });
    EXPECT_TRUE(drain_toast_thread(std::move(handle)));
    opener.join();
    EXPECT_EQ(journal->snapshot(), expected);
    EXPECT_NE(journal->made_on, std::this_thread::get_id());
    // The presenter is built and used on one thread, not the test's.
    EXPECT_EQ(journal->made_on, journal->shown_on);
    // The thread has ended: later messages go nowhere.
    enqueue_toast(kept, "after", "drain");
    EXPECT_EQ(journal->snapshot(), expected);
}

TEST(ToastThread, FailedPreparationSwitchesToastsOffForTheRun) {
    auto journal = std::make_shared<Journal>();
    // A failed prepare means show() is never called; the queued toasts are discarded, the
    // presenter is destroyed and the drain still succeeds.
    journal->prepare_result = false;
    ToastHandle handle = start_toast_thread_with(fake_factory(journal, std::make_shared<Gate>()));
    for (int i = 0; i < 3; ++i) enqueue_toast(handle.notifier, "t", "b");
    EXPECT_TRUE(drain_toast_thread(std::move(handle)));
    EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"prepare", "end"}));
}

TEST(ToastThread, EndsWhenEverySenderIsGone) {
    auto journal = std::make_shared<Journal>();
    ToastHandle handle = start_toast_thread_with(fake_factory(journal, std::make_shared<Gate>()));
    enqueue_toast(handle.notifier, "only", "one");
    handle.notifier.reset();
    // Polls for up to 500 × 10ms = 5s for the thread to notice that every sender is gone, with no
    // drain involved.
    for (int i = 0; i < 500 && !handle.thread.finished(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(handle.thread.finished());
    handle.thread.join();
    EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"prepare", "only|one", "end"}));
}

TEST(ToastThread, DisabledThreadDiscardsEverythingWithoutAPresenter) {
    bool factory_called = false;
    // A null factory and a factory that returns null both leave the thread without a presenter;
    // messages are dropped and the drain succeeds.
    ToastHandle smoke = start_toast_thread_with(nullptr);
    ToastHandle empty = start_toast_thread_with([&factory_called]() -> std::unique_ptr<ToastPresenter> {
        factory_called = true;
        return nullptr;
    });
    for (int i = 0; i < 5; ++i) {
        enqueue_toast(smoke.notifier, "t", "b");
        enqueue_toast(empty.notifier, "t", "b");
    }
    EXPECT_TRUE(drain_toast_thread(std::move(smoke)));
    EXPECT_TRUE(drain_toast_thread(std::move(empty)));
    EXPECT_TRUE(factory_called);

    // Smoke mode as core starts it.
    ToastHandle disabled = start_toast_thread(false);
    notify_keys(disabled.notifier, text_id::started_title, text_id::started_body);
    EXPECT_TRUE(drain_toast_thread(std::move(disabled)));
}

TEST(ToastThread, DrainGivesUpOnABlockedThreadAfterFiveSeconds) {
    auto& log = testing::LogCapture::instance();
    const std::string gave_up = "通知线程未在时限内排干队列，放弃等待；末尾的通知可能没弹出来";
    const std::size_t before = log.count(gave_up);

    auto journal = std::make_shared<Journal>();
    auto gate = std::make_shared<Gate>();
    gate->close();
    ToastHandle handle = start_toast_thread_with(fake_factory(journal, gate));
    enqueue_toast(handle.notifier, "stuck", "toast");
    const auto start = std::chrono::steady_clock::now();
    // The gate stays closed, so the drain gives up with false after at least five seconds and logs
    // one warning.
    EXPECT_FALSE(drain_toast_thread(std::move(handle)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 5000ms);
    EXPECT_LT(waited, 6500ms);
    EXPECT_EQ(log.count(gave_up), before + 1);

    // The abandoned thread still finishes its work once unblocked.
    gate->release();
    // Polls for up to 5s until the abandoned thread has shown the toast and dropped its presenter.
    for (int i = 0; i < 500 && journal->snapshot().size() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"prepare", "stuck|toast", "end"}));
}

TEST(Notify, FillsTitleAndBodyFromTheTexts) {
    auto [notifier, receiver] = make_toast_queue();
    notify_keys(notifier, text_id::recovery_write_failed_title, text_id::recovery_write_failed_body);
    notify_with_args(notifier, text_id::recovery_mismatch_title, text_id::recovery_mismatch_body, {"kept", "2"},
                     {"lost", "1"});
    // try_receive does not block, so both messages must already be queued.
    auto first = receiver.try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, i18n_text(text_id::recovery_write_failed_title));
    EXPECT_EQ(first->body, i18n_text(text_id::recovery_write_failed_body));
    auto second = receiver.try_receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, i18n_text(text_id::recovery_mismatch_title));
    // The body text depends on the current language; only ZhCN is checked word for word.
    if (current_language() == UiLanguage::ZhCN) {
        EXPECT_EQ(second->body,
                  "核心上次异常退出；2 个窗口仍藏着并继续保持，另有 1 条记录与当初对不上，已丢弃");
    }
    // In any language, every placeholder must have been filled.
    EXPECT_EQ(second->body.find('{'), std::string::npos);
}

TEST(ToastXml, EscapesBothTexts) {
    // All five XML special characters are escaped and other characters pass through unchanged. An
    // existing entity is escaped again, not kept.
    EXPECT_EQ(xml_escape("a&b<c>d\"e'f 中文"), "a&amp;b&lt;c&gt;d&quot;e&apos;f 中文");
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    // Title and body are escaped and become the first and second text elements of a ToastGeneric
    // binding.
    EXPECT_EQ(toast_xml("<Tom & Jerry>", "it's \"done\""),
              "<toast><visual><binding template=\"ToastGeneric\"><text>&lt;Tom &amp; Jerry&gt;</text>"
              "<text>it&apos;s &quot;done&quot;</text></binding></visual></toast>");
}

}  // namespace
}  // namespace veilmark
