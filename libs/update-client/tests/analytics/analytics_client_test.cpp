// Analytics through a real client over a recording transport: the consent
// switch as the settings program applies it, the page's events and their
// properties, the request a flush sends, and the store's name and place.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "analytics_test_support.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/update_client/analytics_consent.hpp"
#include "veilmark/update_client/analytics_ops.hpp"
#include "veilmark/update_client/analytics_page_events.hpp"
#include "veilmark/update_client/analytics_queue.hpp"
#include "veilmark/update_client/relvio_client.hpp"

namespace veilmark::update_client {
namespace {

using testing::file_text;

// Keeps a copy of every request under a lock and answers each one with the current status and
// body. The default body reports one accepted event.
class RecordingTransport : public HttpTransport {
public:
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
        std::lock_guard guard(mutex_);
        requests_.push_back(request);
        return HttpResponse{status, {}, body};
    }
    // Returns at once, so any pause the client asks for costs the tests no time.
    void pause(std::chrono::milliseconds) override {}
    std::vector<HttpRequest> requests() {
        std::lock_guard guard(mutex_);
        // Returns a copy, so assertions run without holding the lock.
        return requests_;
    }
    // status and body are read without the lock; tests change them only before anything is sent.
    std::uint16_t status = 200;
    std::string body = R"({"accepted":1,"skipped":0,"suppressed":false})";

private:
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

using namespace std::chrono_literals;

// A service that holds every POST until the test opens the gate; it keeps
// the event ids of each batch.
class GatedTransport : public HttpTransport {
public:
    // Event ids are read before locking. The batch is recorded and announced, then the call blocks
    // until open is called.
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
        std::vector<std::string> ids;
        if (auto body = json::parse(request.body.value_or("null")); body && body->is_object()) {
            if (const json::Value* events = body->find("events"); events && events->is_array()) {
                // Assumes every event in the batch carries an event_id.
                for (const json::Value& event : events->as_array()) ids.push_back(event.find("event_id")->as_string());
            }
        }
        std::unique_lock lock(mutex_);
        batches_.push_back(std::move(ids));
        changed_.notify_all();
        // The 10 s bound keeps a failing test from hanging; after it the reply is still 200.
        changed_.wait_for(lock, 10s, [&] { return open_; });
        return HttpResponse{200, {}, R"({"accepted":1,"skipped":0,"suppressed":false})"};
    }
    void pause(std::chrono::milliseconds) override {}
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns false if count batches have not arrived within 10 s.
    bool wait_for_batches(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return batches_.size() >= count; });
    }
    std::vector<std::vector<std::string>> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> batches_;
    bool open_ = false;
};

class AnalyticsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientOptions options;
        // Together with the project key, this base gives the events address checked in
        // FlushPostsTheBatchToTheEventsEndpoint.
        options.base_url = "https://svc.example/api/v1";
        options.project_key = "oskvell-veilmark";
        options.platform_version = "11";
        options.analytics = testing::consent_options();
        // The store file sits in the test's temporary directory, so file_text can read what the
        // client wrote.
        options.analytics.store_path = store_file;
        auto built = relvio_http_client_new(std::move(options), transport);
        ASSERT_TRUE(built.has_value());
        client = *built;
    }
    // Counts queued events under the state's own mutex.
    std::size_t queued() {
        auto state = relvio_analytics_init(*client);
        std::lock_guard guard(state->mutex);
        return state->queue.size();
    }
    std::string key(std::string_view name) { return relvio_analytics_init(*client)->key(name); }

    veilmark::testing::TempDir dir;
    // Declared after dir, so dir is built first and store_file can use its path.
    std::filesystem::path store_file = dir.path() / "relvio_analytics.json";
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<RelvioClient> client;
};

TEST_F(AnalyticsClientTest, NothingIsCollectedOrSentBeforeConsent) {
    apply_analytics_consent(*client, std::nullopt);
    EXPECT_EQ(client->analytics_state(), nullptr) << "no answer does not even create the state";
    track_page_event(*client, "features", std::nullopt);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(relvio_send_event_batch(*client), FlushResult(std::nullopt));
    EXPECT_TRUE(transport->requests().empty());
    // The store file was never written.
    EXPECT_EQ(file_text(store_file), "<missing>");
}

TEST_F(AnalyticsClientTest, ConsentTable) {
    // true: collecting; the queue survives a later true or none.
    apply_analytics_consent(*client, true);
    EXPECT_TRUE(analytics_is_collecting(*client));
    track_page_event(*client, "features", std::nullopt);
    apply_analytics_consent(*client, true);
    apply_analytics_consent(*client, std::nullopt);
    EXPECT_TRUE(analytics_is_collecting(*client));
    EXPECT_EQ(queued(), 1u);

    // false: queue, id and session gone; the store keeps only the opt-out.
    ASSERT_TRUE(relvio_send_event_batch(*client).has_value());
    // Queued and then dropped by the false answer below.
    track_page_event(*client, "features", std::nullopt);
    apply_analytics_consent(*client, false);
    EXPECT_FALSE(analytics_is_collecting(*client));
    EXPECT_EQ(queued(), 0u);
    {
        auto state = relvio_analytics_init(*client);
        std::lock_guard guard(state->mutex);
        EXPECT_FALSE(state->distinct_id);
        EXPECT_FALSE(state->session_id);
    }
    // After opting out, the store holds only the opt_out key with the value "1".
    EXPECT_EQ(file_text(store_file), R"({")" + key("opt_out") + R"(":"1"})");
    apply_analytics_consent(*client, std::nullopt);
    EXPECT_FALSE(analytics_is_collecting(*client));

    // true again: collecting, with a new anonymous id at the next flush.
    apply_analytics_consent(*client, true);
    // A true answer after an opt-out leaves an empty store.
    EXPECT_EQ(file_text(store_file), "{}");
    track_page_event(*client, "features", std::nullopt);
    ASSERT_TRUE(relvio_send_event_batch(*client).has_value());
    auto requests = transport->requests();
    // One request from each flush, with the event dropped by false sending nothing.
    ASSERT_EQ(requests.size(), 2u);
    auto first = json::parse(*requests[0].body);
    auto second = json::parse(*requests[1].body);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->find("distinct_id")->as_string(), second->find("distinct_id")->as_string());
}

TEST_F(AnalyticsClientTest, FlushPostsTheBatchToTheEventsEndpoint) {
    apply_analytics_consent(*client, true);
    track_page_event(*client, "setting_changed", json::parse(R"({"key":"language","on":true})").value());
    auto result = relvio_send_event_batch(*client);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, HttpMethod::Post);
    // The hyphen in the project key is percent-encoded as %2D in the path.
    EXPECT_EQ(requests[0].url, "https://svc.example/api/v1/public/oskvell%2Dveilmark/events");
    ASSERT_NE(find_header(requests[0].headers, "Content-Type"), nullptr);
    EXPECT_EQ(find_header(requests[0].headers, "Content-Type")->value, "application/json");
    auto body = json::parse(*requests[0].body);
    ASSERT_TRUE(body.has_value());
    const json::Object& members = body->as_object();
    // The members must appear in exactly this order: distinct_id, session_id, events.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "distinct_id");
    EXPECT_EQ(members[1].key, "session_id");
    EXPECT_EQ(members[2].key, "events");
    const json::Value& event = members[2].value.as_array().at(0);
    EXPECT_EQ(event.find("name")->as_string(), "setting_changed");
    EXPECT_EQ(json::write_compact(*event.find("properties")), R"({"key":"language","on":true})");
    EXPECT_EQ(queued(), 0u);
}

TEST_F(AnalyticsClientTest, FailedPostIsNotRepeatedAndKeepsTheEvents) {
    apply_analytics_consent(*client, true);
    transport->status = 503;
    transport->body = R"({"message":"busy"})";
    track_page_event(*client, "core_action", std::nullopt);
    auto result = relvio_send_event_batch(*client);
    ASSERT_FALSE(result.has_value());
    // The status and the service's message together make the error text.
    EXPECT_EQ(relvio_error_text(result.error()), "[503] busy");
    // The failed POST is sent once and not retried within the flush.
    EXPECT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(queued(), 1u);
}

TEST_F(AnalyticsClientTest, TrackingSendsOnceFlushAtEventsGathered) {
    apply_analytics_consent(*client, true);
    // Nineteen events stay queued; the 20th starts a flush during tracking.
    for (int i = 0; i < 19; ++i) track_page_event(*client, "features", std::nullopt);
    EXPECT_TRUE(transport->requests().empty());
    track_page_event(*client, "features", std::nullopt);
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(AnalyticsClientTest, ConsentWaitsForAnApplicationUnderWay) {
    apply_analytics_consent(*client, false);
    auto state = relvio_analytics_init(*client);
    // An application of "false" under way: its opt-out is done, its
    // collecting switch not yet.
    std::unique_lock under_way(state->consent_order);
    std::atomic<bool> applied{false};
    std::thread other([&] {
        apply_analytics_consent(*client, true);
        applied = true;
    });
    // After 300 ms the other thread must still be waiting on consent_order.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(applied.load()) << "the second application waited";
    {
        std::lock_guard guard(state->mutex);
        EXPECT_TRUE(state->opted_out);
    }
    EXPECT_EQ(file_text(store_file), R"({")" + key("opt_out") + R"(":"1"})");
    // Finishes what the false application would do, then releases the lock to the waiting true.
    analytics_set_collecting(*state, false);
    under_way.unlock();
    other.join();
    // The later answer holds whole: collecting, the opt-out gone.
    EXPECT_TRUE(analytics_is_collecting(*client));
    EXPECT_EQ(file_text(store_file), "{}");
}

TEST(AnalyticsFlush, OneFlushAtATimeAndAFullQueueSendsAgain) {
    // With 5 meanwhile, 25 events are queued; the first batch takes 20 and leaves 5, too few for
    // another. With 25 meanwhile, 45 are queued; 25 remain after the first batch, so a second
    // batch of 20 follows and leaves 5.
    const struct {
        const char* name;
        int tracked_meanwhile;     // while the 20th event's flush waits on the service
        std::size_t batches;       // POSTs in all
        std::size_t left;          // events still queued at the end
    } cases[] = {
        {"19 + 1 + 5", 5, 1, 5},
        {"19 + 1 + 25: a second batch at once", 25, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        veilmark::testing::TempDir dir;
        auto transport = std::make_shared<GatedTransport>();
        ClientOptions options;
        options.base_url = "https://svc.example/api/v1";
        options.project_key = "oskvell-veilmark";
        options.platform_version = "11";
        options.analytics = testing::consent_options();
        options.analytics.store_path = dir.path() / "relvio_analytics.json";
        auto built = relvio_http_client_new(std::move(options), transport);
        ASSERT_TRUE(built.has_value());
        RelvioClient& client = **built;
        apply_analytics_consent(client, true);
        auto state = relvio_analytics_init(client);

        // Whatever happens below, the service answers and the threads end.
        std::vector<std::thread> threads;
        // Opens the gate and joins on every exit, including a failed ASSERT. A joinable
        // std::thread that is destroyed would end the program.
        struct Finish {
            GatedTransport& service;
            std::vector<std::thread>& threads;
            ~Finish() {
                service.open();
                for (std::thread& t : threads) t.join();
            }
        } finish{*transport, threads};

        for (int i = 0; i < 19; ++i) track_page_event(client, "features", std::nullopt);
        // The 20th event runs on its own thread, since its flush blocks inside the gated send.
        threads.emplace_back([&] { track_page_event(client, "features", std::nullopt); });
        ASSERT_TRUE(transport->wait_for_batches(1));

        // Every later event finds the flush under way and returns at once.
        std::atomic<int> finished{0};
        for (int i = 0; i < c.tracked_meanwhile; ++i) {
            threads.emplace_back([&] {
                track_page_event(client, "features", std::nullopt);
                ++finished;
            });
        }
        const auto until = std::chrono::steady_clock::now() + 5s;
        // Polls for up to 5 s, then lets the EXPECT below report any tracking call that is still
        // blocked.
        while (finished < c.tracked_meanwhile && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(finished.load(), c.tracked_meanwhile) << "tracking did not wait on the service";
        // A flush that is already under way makes an explicit flush return an empty result without
        // sending.
        EXPECT_EQ(relvio_send_event_batch(client), FlushResult(std::nullopt)) << "an explicit flush neither";
        EXPECT_EQ(transport->batches().size(), 1u);

        std::vector<std::string> tracked;
        {
            std::lock_guard guard(state->mutex);
            for (const QueuedEvent& event : state->queue) tracked.push_back(event.event_id);
        }
        // The first batch is still unanswered, so its 20 events are still queued alongside those
        // tracked meanwhile.
        ASSERT_EQ(tracked.size(), 20u + static_cast<std::size_t>(c.tracked_meanwhile));
        transport->open();
        for (std::thread& t : threads) t.join();
        threads.clear();

        const auto batches = transport->batches();
        ASSERT_EQ(batches.size(), c.batches);
        for (std::size_t b = 0; b < batches.size(); ++b) {
            // Each batch must be the next 20 ids, in queue order.
            const std::vector<std::string> expected(tracked.begin() + static_cast<std::ptrdiff_t>(20 * b),
                                                    tracked.begin() + static_cast<std::ptrdiff_t>(20 * b + 20));
            EXPECT_EQ(batches[b], expected) << "batch " << b;
        }
        std::lock_guard guard(state->mutex);
        EXPECT_EQ(state->queue.size(), c.left);
        EXPECT_FALSE(state->flush_in_flight);
    }
}

TEST_F(AnalyticsClientTest, PageEventNamesAreChecked) {
    apply_analytics_consent(*client, true);
    // Case, suffixes, an empty name and a trailing space are all rejected; a name must match
    // exactly.
    for (const char* name : {"Features", "feature", "features_x", "", "update_checked "}) {
        track_page_event(*client, name, std::nullopt);
        EXPECT_EQ(queued(), 0u) << name;
    }
    for (const char* name : {"features", "setting_changed", "core_action", "restore_tool_action", "update_checked",
                             "update_download", "error_report", "analytics_consent"})
        EXPECT_TRUE(is_page_event_name(name)) << name;
}

TEST(AnalyticsPageEvents, PropertiesAreFiltered) {
    const std::string hundred(100, 'x');
    // Objects, arrays and nulls are dropped and the 100-character string is cut to 64. The
    // expected output lists the kept keys as a, b, c.
    auto props = json::parse(R"({"f":{"x":1},"c":")" + hundred + R"(","a":true,"e":[1],"b":-2.5,"d":null})");
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(json::write_compact(*page_event_properties(*props)),
              R"({"a":true,"b":-2.5,"c":")" + std::string(64, 'x') + R"("})");

    // Characters, not bytes: a character outside the basic plane counts once.
    const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600
    std::string long_text;
    for (int i = 0; i < 70; ++i) long_text += astral;
    std::string cut;
    for (int i = 0; i < 64; ++i) cut += astral;
    json::Value mixed = json::make_object();
    mixed.add("s", json::Value(long_text));
    mixed.add("t", json::Value(std::string(64, 'y')));
    json::Value filtered = sanitize_props(mixed);
    EXPECT_EQ(filtered.find("s")->as_string(), cut);
    EXPECT_EQ(filtered.find("t")->as_string(), std::string(64, 'y'));

    // No properties at all.
    for (const char* text : {R"({"only":null})", "[1,2]", R"("text")", "3", "{}"})
        EXPECT_EQ(page_event_properties(json::parse(text).value()), std::nullopt) << text;
    // No input at all also gives no properties.
    EXPECT_EQ(page_event_properties(std::nullopt), std::nullopt);
}

TEST(AnalyticsStoreName, OriginAndProjectKey) {
    const std::pair<const char*, const char*> origins[] = {
        {"https://API.Example.com:443/api/v1", "https://api.example.com"},
        {"  http://Host:80/x ", "http://host"},
        {"https://host:8443/api", "https://host:8443"},
        {"http://host:443", "http://host:443"},
        {"https://user:pw@Host/api", "https://host"},
        {"https://[::1]:443/api", "https://[::1]"},
        {"HTTPS://Host", "https://host"},
        {"Not-A-Url/Path", "not-a-url/path"},
    };
    // Scheme and host are lowercased, and user information, path and surrounding spaces are
    // dropped. A port is removed only when it is its scheme's default (http:443 stays), and text
    // that is not a URL is lowercased whole.
    for (auto [base, origin] : origins) EXPECT_EQ(analytics_origin(base), origin) << base;

    EXPECT_EQ(analytics_store_name(std::nullopt, std::string("  Oskvell-Veilmark "), "https://api.example.com:443/v1"),
              "635e6b29-oskvell-veilmark");
    EXPECT_EQ(analytics_store_name(std::nullopt, std::nullopt, "http://127.0.0.1:8080/api/v1"), "8bffcd12-default");
    EXPECT_EQ(analytics_store_name(std::nullopt, std::string("   "), "http://127.0.0.1:8080"), "8bffcd12-default");
    EXPECT_EQ(analytics_store_name(std::string("Mine"), std::string("k"), "https://x"), "Mine");
    EXPECT_EQ(analytics_key_prefix("n"), "relvio.analytics.n.");
}

TEST(AnalyticsStoreName, DefaultFileIsUnderLocalAppData) {
    veilmark::testing::TempDir dir;
#ifdef _WIN32
    // Each platform has its own call for setting the variable.
    _putenv_s("LOCALAPPDATA", path_text(dir.path()).c_str());
#else
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
#endif
    // Here "/" and the two bytes of "é" each become one "_", and the name is cut to 96 characters
    // ("ab_c_" plus 91 "z") before ".json".
    const std::string long_name = "ab/c\xC3\xA9" + std::string(100, 'z');
    const std::filesystem::path file = default_store_file(long_name);
    EXPECT_EQ(file.parent_path(), dir.path() / "relvio-sdk");
    EXPECT_EQ(path_text(file.filename()), "ab_c_" + std::string(91, 'z') + ".json");
}

TEST(AnalyticsEventId, VersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_event_id();
        ASSERT_EQ(id.size(), 36u) << id;
        // Checks the shape of a version 4 UUID: 36 characters, hyphens at 8, 13, 18 and 23, and a
        // 4 at 14. Position 19 holds 8, 9, a or b, and all other characters are lowercase hex.
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        seen.insert(id);
    }
    // All 1000 ids must be distinct.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace veilmark::update_client
