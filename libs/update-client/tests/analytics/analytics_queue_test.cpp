// The analytics state, queue and sending, driven by hand through their
// seams: a manual clock and id source, memory and file stores in a
// temporary folder, and a scripted sender in place of the network.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "analytics_test_support.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/update_client/analytics_consent.hpp"
#include "veilmark/update_client/analytics_flush.hpp"
#include "veilmark/update_client/analytics_queue.hpp"

namespace veilmark::update_client {
namespace {

using namespace std::chrono_literals;
using testing::file_text;
using testing::kPrefix;
using testing::kStoreName;
using testing::ManualClock;

// The project key passed to every send; the scripted sender records it so
// `BatchCarriesTheQueuedEvents` can check that it arrives unchanged.
const std::optional<std::string> kKey = "oskvell-veilmark";

// Parses a JSON literal for scripted answers and event properties. A literal that fails to parse
// records a test failure naming the text, and a default value is returned so the test can go on.
json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

// A sender that records every batch and answers from a script (the last
// answer repeats).
struct ScriptedSender {
    // Guards `sent` and `answers`, because `OneFlushAtATime` calls the sender from a second thread
    // while the first call is still inside it.
    std::mutex mutex;
    std::vector<std::pair<std::string, ServiceRequest>> sent;
    // Answers are handed out from the front. The default single entry is a full, decodable
    // success, so tests that never script answers always see a successful send.
    std::vector<std::expected<json::Value, RelvioError>> answers{parse(R"({"accepted":1,"skipped":0,"suppressed":false})")};
    // A hook run in the middle of a send. Tests use it to track events, withdraw consent or start
    // a second flush while a batch is on its way.
    std::function<void()> during_send;

    EventSender sender() {
        // Copies the front answer and records the call under the lock. The front is dropped only
        // while more than one answer remains, so the last one serves all later calls. For example,
        // a script of {503, bad body, ok} answers successive calls with 503, bad body, ok, ok, and
        // so on.
        return [this](const std::string& key, const ServiceRequest& request) -> std::expected<json::Value, RelvioError> {
            std::expected<json::Value, RelvioError> answer = parse("null");
            {
                std::lock_guard guard(mutex);
                answer = answers.front();
                sent.emplace_back(key, request);
                if (answers.size() > 1) answers.erase(answers.begin());
            }
            // The hook runs after the lock is released. It may start another send, whose sender
            // call takes the same non-recursive mutex and would otherwise deadlock.
            if (during_send) during_send();
            return answer;
        };
    }
    std::size_t count() {
        std::lock_guard guard(mutex);
        return sent.size();
    }
};

class AnalyticsQueueTest : public ::testing::Test {
protected:
    // Both factories share the fixture's manual clock, so `clock.advance` moves time for every
    // state a test creates.
    std::shared_ptr<AnalyticsState> memory_state(AnalyticsOptions options) {
        return create_analytics_state(AnalyticsStore::memory(), std::string(kStoreName), options, clock.clock());
    }
    // Backs the state with a file in the temporary folder, so tests can compare the stored text
    // exactly; `file_text` reports "<missing>" while nothing has been written.
    std::shared_ptr<AnalyticsState> file_state(AnalyticsOptions options) {
        return create_analytics_state(AnalyticsStore::file(store_file), std::string(kStoreName), options, clock.clock());
    }
    // Snapshots the queued names under the state's own mutex, since sends and the hook can change
    // the queue concurrently.
    static std::vector<std::string> names(const AnalyticsState& state) {
        std::lock_guard guard(state.mutex);
        std::vector<std::string> out;
        for (const QueuedEvent& event : state.queue) out.push_back(event.name);
        return out;
    }
    static std::size_t queued(const AnalyticsState& state) {
        std::lock_guard guard(state.mutex);
        return state.queue.size();
    }
    // Consent is granted by opting in and then collecting, and withdrawn by opting out and then
    // stopping collection.
    static void consent(AnalyticsState& state, bool granted) {
        if (granted) {
            analytics_opt_in(state);
            analytics_set_collecting(state, true);
        } else {
            analytics_opt_out(state);
            analytics_set_collecting(state, false);
        }
    }

    ManualClock clock;
    veilmark::testing::TempDir dir;
    std::filesystem::path store_file = dir.path() / "relvio_analytics.json";
    ScriptedSender service;
};

// Each pair is the given `flush_at` and the value the state keeps. Zero is raised to 1, 51 and 100
// are lowered to 50, and values inside one to fifty are kept.
TEST_F(AnalyticsQueueTest, FlushAtIsBroughtIntoOneToFifty) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {20, 20}, {50, 50}, {51, 50}, {100, 50}};
    for (auto [given, used] : cases) {
        AnalyticsOptions options = testing::consent_options();
        options.flush_at = given;
        EXPECT_EQ(memory_state(options)->options.flush_at, used) << given;
    }
}

// With `max_queue` 3, the fourth event pushes out the oldest. With `max_queue` 0, the event still
// reports queued, yet nothing is held.
TEST_F(AnalyticsQueueTest, QueueKeepsTheNewestMaxQueueEvents) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    options.max_queue = 3;
    auto state = memory_state(options);
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_TRUE(queue_event(*state, name, std::nullopt).queued);
    EXPECT_EQ(names(*state), (std::vector<std::string>{"b", "c", "d"}));

    options.max_queue = 0;
    auto none_kept = memory_state(options);
    EXPECT_TRUE(queue_event(*none_kept, "a", std::nullopt).queued);
    EXPECT_EQ(queued(*none_kept), 0u);
}

// With these options, the test expects the twentieth queued event to make a flush due. A fresh
// state then shows that time alone also does: 59 seconds is not enough, and 60 is.
TEST_F(AnalyticsQueueTest, FlushIsDueAtFlushAtEventsOrAfterTheInterval) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = memory_state(options);
    for (int i = 1; i < 20; ++i) EXPECT_FALSE(queue_event(*state, "e", std::nullopt).flush_due) << i;
    EXPECT_TRUE(queue_event(*state, "e", std::nullopt).flush_due);

    // A new state starts its own count and timer, so only one event is queued when the interval
    // check happens.
    auto timed = memory_state(options);
    clock.advance(59s);
    EXPECT_FALSE(queue_event(*timed, "e", std::nullopt).flush_due);
    clock.advance(1s);
    EXPECT_TRUE(queue_event(*timed, "e", std::nullopt).flush_due);
}

// A gap exactly equal to the 1800-second timeout keeps the session. One nanosecond more starts a
// new session id.
TEST_F(AnalyticsQueueTest, SessionEndsOnlyAfterMoreThanTheTimeout) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = memory_state(options);
    auto session = [&] {
        std::lock_guard guard(state->mutex);
        return state->session_id.value_or("");
    };
    queue_event(*state, "a", std::nullopt);
    const std::string first = session();
    clock.advance(1800s);
    queue_event(*state, "b", std::nullopt);
    EXPECT_EQ(session(), first);
    clock.advance(1800s + 1ns);
    queue_event(*state, "c", std::nullopt);
    EXPECT_NE(session(), first);
}

// The store file after each step of a run that asks for consent.
TEST_F(AnalyticsQueueTest, StoreContentFollowsConsent) {
    // Ids come from the manual id source in creation order. Which number appears in the store
    // therefore shows which step created that id.
    auto state = file_state(testing::consent_options());

    // Before consent, nothing is queued, no sender call is made and no store file is created.
    EXPECT_FALSE(queue_event(*state, "features", std::nullopt).queued);
    EXPECT_EQ(send_event_batch(*state, kKey, service.sender()), FlushResult(std::nullopt));
    EXPECT_EQ(service.count(), 0u);
    EXPECT_EQ(file_text(store_file), "<missing>");

    // Opting in writes nothing by itself. The first queued event stores the whole queue as a JSON
    // string under the prefixed queue key.
    consent(*state, true);
    EXPECT_EQ(file_text(store_file), "<missing>");
    json::Value props = parse(R"({"a":true})");
    EXPECT_TRUE(queue_event(*state, "features", props).queued);
    EXPECT_EQ(file_text(store_file),
              R"({")" + kPrefix +
                  R"(queue":"[{\"event_id\":\"id-1\",\"name\":\"features\",\"occurred_at\":1700000000,\"properties\":{\"a\":true}}]"})");

    // A successful send writes the anonymous id and the now-empty queue. The id is id-3, because
    // the event took id-1 and the session took id-2.
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(file_text(store_file), R"({")" + kPrefix + R"(distinct_id":"id-3",")" + kPrefix + R"(queue":"[]"})");

    // Opting out leaves only the opt-out flag in the store and clears the queue and both ids in
    // memory.
    consent(*state, false);
    EXPECT_EQ(file_text(store_file), R"({")" + kPrefix + R"(opt_out":"1"})");
    {
        std::lock_guard guard(state->mutex);
        EXPECT_TRUE(state->queue.empty());
        EXPECT_FALSE(state->distinct_id);
        EXPECT_FALSE(state->session_id);
    }
    EXPECT_FALSE(queue_event(*state, "features", std::nullopt).queued);

    // Opting in again empties the store to "{}". The next send makes a new anonymous id rather
    // than reusing id-3.
    consent(*state, true);
    EXPECT_EQ(file_text(store_file), "{}");
    queue_event(*state, "features", std::nullopt);
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    ASSERT_EQ(service.count(), 2u);
    const std::string second_id = service.sent[1].second.body->find("distinct_id")->as_string();
    EXPECT_NE(second_id, "id-3");
    EXPECT_EQ(file_text(store_file), R"({")" + kPrefix + R"(distinct_id":")" + second_id + R"(",")" + kPrefix + R"(queue":"[]"})");
}

// A stored opt-out outweighs `require_consent` being false and a later
// `analytics_set_collecting(true)`. Only an explicit opt-in lets events be queued again.
TEST_F(AnalyticsQueueTest, OptOutReadFromTheStoreStopsCollecting) {
    AnalyticsStore::file(store_file).set(kPrefix + "opt_out", "1");
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = file_state(options);
    EXPECT_FALSE(analytics_is_collecting(*state));
    analytics_set_collecting(*state, true);
    EXPECT_FALSE(queue_event(*state, "a", std::nullopt).queued);
    consent(*state, true);
    EXPECT_TRUE(queue_event(*state, "a", std::nullopt).queued);
}

// The stored events cover a missing `properties` member, a null one and an extra member. All three
// load, and `max_queue` 2 keeps the newest two.
TEST_F(AnalyticsQueueTest, StoredQueueIsReadOnlyWithoutConsentRequired) {
    const std::string three = R"([{"event_id":"x1","name":"a","occurred_at":1},)"
                              R"({"event_id":"x2","name":"b","occurred_at":2,"properties":null},)"
                              R"({"event_id":"x3","name":"c","occurred_at":3,"extra":5}])";
    AnalyticsStore::file(store_file).set(kPrefix + "queue", three);

    // With consent required the stored queue is neither loaded nor removed.
    auto waiting = file_state(testing::consent_options());
    EXPECT_EQ(queued(*waiting), 0u);
    EXPECT_EQ(AnalyticsStore::file(store_file).get(kPrefix + "queue"), three);

    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    options.max_queue = 2;
    auto loaded = file_state(options);
    EXPECT_EQ(names(*loaded), (std::vector<std::string>{"b", "c"}));

    // A stored queue that does not parse is removed.
    for (const char* broken : {"not json", R"([{"name":"a","occurred_at":1}])", R"({"a":1})"}) {
        AnalyticsStore::file(store_file).set(kPrefix + "queue", broken);
        auto state = file_state(options);
        EXPECT_EQ(queued(*state), 0u) << broken;
        EXPECT_EQ(AnalyticsStore::file(store_file).get(kPrefix + "queue"), std::nullopt) << broken;
    }
}

// Ids are given in order: the first event takes id-1, the session id-2, the second event id-3, and
// the anonymous id id-4, which is created when the batch is sent.
TEST_F(AnalyticsQueueTest, BatchCarriesTheQueuedEvents) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = memory_state(options);
    queue_event(*state, "features", parse(R"({"tab":"general","n":2})"));
    queue_event(*state, "core_action", std::nullopt);

    auto result = send_event_batch(*state, kKey, service.sender());
    ASSERT_TRUE(result.has_value());
    // This is the decoded default scripted answer. After the success, the sent events are gone
    // from the queue.
    EXPECT_EQ(*result, (IngestEventsResponse{1, 0, false}));
    ASSERT_EQ(service.count(), 1u);
    const auto& [key, request] = service.sent[0];
    EXPECT_EQ(key, "oskvell-veilmark");
    EXPECT_EQ(request.method, HttpMethod::Post);
    EXPECT_EQ(request.path_suffix, "/events");
    EXPECT_FALSE(request.needs_credentials);
    EXPECT_TRUE(request.query.empty());
    ASSERT_TRUE(request.body);
    EXPECT_EQ(json::write_compact(*request.body),
              R"({"distinct_id":"id-4","session_id":"id-2","events":[)"
              R"({"event_id":"id-1","name":"features","occurred_at":1700000000,"properties":{"tab":"general","n":2}},)"
              R"({"event_id":"id-3","name":"core_action","occurred_at":1700000000}]})");
    EXPECT_EQ(queued(*state), 0u);

    // Without a session (none started yet) the member is left out.
    EXPECT_EQ(json::write_compact(event_batch_json("d", std::nullopt, {})), R"({"distinct_id":"d","events":[]})");
}

// With 35 events and a `flush_at` of 20, one send takes e0 to e19. The 15 left are fewer than
// `flush_at`, so no second send follows.
TEST_F(AnalyticsQueueTest, SendTakesAtMostFlushAtFromTheFront) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = memory_state(options);
    for (int i = 0; i < 35; ++i) queue_event(*state, "e" + std::to_string(i), std::nullopt);
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(service.sent[0].second.body->find("events")->as_array().size(), 20u);
    auto left = names(*state);
    ASSERT_EQ(left.size(), 15u);
    EXPECT_EQ(left.front(), "e20");
    EXPECT_EQ(left.back(), "e34");
}

// The script is a 503 error, then a success body missing fields, which decodes to a Decode error,
// then a full success. Advancing 61 seconds makes the interval elapse before the first send.
TEST_F(AnalyticsQueueTest, FailedSendKeepsTheEventsAndWaitsAnotherInterval) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = memory_state(options);
    service.answers = {std::unexpected(RelvioError{RelvioError::Kind::Http, 503, "busy", std::nullopt}),
                       parse(R"({"accepted":1})"),  // decodes as nothing: a failure too
                       parse(R"({"accepted":1,"skipped":0,"suppressed":false})")};
    queue_event(*state, "a", std::nullopt);
    clock.advance(61s);

    auto failed = send_event_batch(*state, kKey, service.sender());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status, 503);
    EXPECT_EQ(queued(*state), 1u);
    // The failure moved the last flush: the next event is not due.
    EXPECT_FALSE(queue_event(*state, "b", std::nullopt).flush_due);

    // The decode failure is treated like an HTTP failure. Nothing is removed, so both a and b wait
    // for the next send.
    auto undecodable = send_event_batch(*state, kKey, service.sender());
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_EQ(undecodable.error().kind, RelvioError::Kind::Decode);
    EXPECT_EQ(queued(*state), 2u);

    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(queued(*state), 0u);
    EXPECT_EQ(service.count(), 3u);
}

TEST_F(AnalyticsQueueTest, NothingToSendLeavesTheLastFlushAlone) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    // The state is file-backed and the clock is moved past the interval, so a flush would be due
    // if either call counted as one.
    auto state = file_state(options);
    clock.advance(61s);

    // No project key: nothing, and no anonymous id either.
    EXPECT_EQ(send_event_batch(*state, std::nullopt, service.sender()), FlushResult(std::nullopt));
    EXPECT_EQ(file_text(store_file), "<missing>");
    // An empty queue: the anonymous id is created and stored, nothing is sent.
    EXPECT_EQ(send_event_batch(*state, kKey, service.sender()), FlushResult(std::nullopt));
    EXPECT_EQ(service.count(), 0u);
    EXPECT_EQ(file_text(store_file), R"({")" + kPrefix + R"(distinct_id":"id-1"})");
    // The flush stays due for the next tracked event.
    EXPECT_TRUE(queue_event(*state, "a", std::nullopt).flush_due);

    // A stored anonymous id is taken over by a new state.
    auto again = file_state(options);
    queue_event(*again, "a", std::nullopt);
    ASSERT_TRUE(send_event_batch(*again, kKey, service.sender()).has_value());
    EXPECT_EQ(service.sent.back().second.body->find("distinct_id")->as_string(), "id-1");
}

// Event c, tracked during the send, survives, because only the events that were sent are removed
// afterwards.
TEST_F(AnalyticsQueueTest, EventsTrackedDuringASendStayQueued) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    auto state = memory_state(options);
    queue_event(*state, "a", std::nullopt);
    queue_event(*state, "b", std::nullopt);
    service.during_send = [&] { queue_event(*state, "c", std::nullopt); };
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(names(*state), (std::vector<std::string>{"c"}));
}

// A flush asked for while one is sending returns at once and sends nothing;
// the one under way removes only what it sent, and sends again only after a
// success that leaves `flush_at` or more queued.
TEST_F(AnalyticsQueueTest, OneFlushAtATime) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    options.flush_at = 2;
    auto state = memory_state(options);
    for (const char* name : {"a", "b", "c"}) queue_event(*state, name, std::nullopt);

    std::optional<FlushResult> asked_meanwhile;
    bool asking = false;
    service.during_send = [&] {
        if (std::exchange(asking, true)) return;
        std::thread other([&] { asked_meanwhile = send_event_batch(*state, kKey, service.sender()); });
        other.join();
    };
    // The outer send takes a and b and leaves c. One event is below `flush_at` 2, so no follow-up
    // send is made, and the count stays at one call.
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    ASSERT_TRUE(asked_meanwhile.has_value());
    EXPECT_EQ(*asked_meanwhile, FlushResult(std::nullopt));
    EXPECT_EQ(service.count(), 1u);
    EXPECT_EQ(names(*state), (std::vector<std::string>{"c"}));

    // A failed send is not followed by another, however full the queue.
    service.during_send = nullptr;
    queue_event(*state, "d", std::nullopt);
    queue_event(*state, "e", std::nullopt);
    service.answers = {std::unexpected(RelvioError{RelvioError::Kind::Http, 503, "busy", std::nullopt})};
    EXPECT_FALSE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(service.count(), 2u);
    EXPECT_EQ(names(*state), (std::vector<std::string>{"c", "d", "e"}));

    // A success that leaves two or more sends the next batch at once.
    queue_event(*state, "f", std::nullopt);
    service.answers = {parse(R"({"accepted":2,"skipped":0,"suppressed":false})")};
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(service.count(), 4u);
    EXPECT_EQ(names(*state), std::vector<std::string>{});
}

// Consent withdrawn while a batch is on its way: the answer does not put a
// queue back into the store.
TEST_F(AnalyticsQueueTest, OptOutDuringASendLeavesNoQueueInTheStore) {
    auto state = file_state(testing::consent_options());
    consent(*state, true);
    queue_event(*state, "a", std::nullopt);
    service.during_send = [&] { consent(*state, false); };
    ASSERT_TRUE(send_event_batch(*state, kKey, service.sender()).has_value());
    EXPECT_EQ(file_text(store_file), R"({")" + kPrefix + R"(opt_out":"1"})");
}

// A disabled state neither queues nor sends. A memory state sends but never creates the file.
TEST_F(AnalyticsQueueTest, DisabledOrMemoryStatesWriteNoFile) {
    AnalyticsOptions options = testing::consent_options();
    options.require_consent = false;
    options.enabled = false;
    auto disabled = file_state(options);
    EXPECT_FALSE(queue_event(*disabled, "a", std::nullopt).queued);
    EXPECT_EQ(send_event_batch(*disabled, kKey, service.sender()), FlushResult(std::nullopt));

    options.enabled = true;
    auto memory = memory_state(options);
    queue_event(*memory, "a", std::nullopt);
    ASSERT_TRUE(send_event_batch(*memory, kKey, service.sender()).has_value());
    EXPECT_EQ(file_text(store_file), "<missing>");
    // The memory store still records the anonymous id, id-3, after event id-1 and session id-2.
    EXPECT_EQ(memory->store.get(kPrefix + "distinct_id"), "id-3");
    EXPECT_EQ(memory->store.get(kPrefix + "queue"), std::nullopt);  // the queue is kept only in a file
}

}  // namespace
}  // namespace veilmark::update_client
