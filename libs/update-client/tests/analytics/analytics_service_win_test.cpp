// Analytics against the fake update service over the real transport: before
// consent nothing reaches the service and no queue lands in the store; after
// consent a flush posts the batch to the events endpoint.
#include <gtest/gtest.h>

#include "analytics_test_support.hpp"
#include "support/fake_service.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/update_client/analytics_consent.hpp"
#include "veilmark/update_client/analytics_ops.hpp"
#include "veilmark/update_client/analytics_page_events.hpp"

namespace veilmark::update_client {
namespace {

using testing::FakeUpdateService;
using testing::file_text;

class AnalyticsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeUpdateService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        fake.emplace(std::move(*started));
        ClientOptions options;
        options.base_url = fake->base_url();
        options.project_key = "oskvell-veilmark";
        options.app_user_agent = "Veilmark/3.2.0";
        options.timeout = std::chrono::seconds(10);
        options.analytics = testing::consent_options();
        options.analytics.store_path = store_file;
        auto built = relvio_http_client_new(std::move(options));
        ASSERT_TRUE(built.has_value()) << relvio_error_text(built.error());
        client = *built;
    }

    veilmark::testing::TempDir dir;
    std::filesystem::path store_file = dir.path() / "relvio_analytics.json";
    std::optional<FakeUpdateService> fake;
    std::shared_ptr<RelvioClient> client;
};

TEST_F(AnalyticsServiceTest, NothingReachesTheServiceBeforeConsent) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/events"),
                             R"([{"status":200,"body":{"accepted":1,"skipped":0,"suppressed":false}}])", true));
    apply_analytics_consent(*client, std::nullopt);
    for (int i = 0; i < 25; ++i) track_page_event(*client, "features", std::nullopt);  // more than flush_at
    EXPECT_EQ(relvio_send_event_batch(*client), FlushResult(std::nullopt));
    apply_analytics_consent(*client, false);
    track_page_event(*client, "features", std::nullopt);
    EXPECT_EQ(relvio_send_event_batch(*client), FlushResult(std::nullopt));

    // Every call above has returned: a request would already be recorded.
    EXPECT_TRUE(fake->requests().empty());
    const std::string text = file_text(store_file);
    EXPECT_EQ(text.find("queue"), std::string::npos) << text;
    EXPECT_EQ(text.find("distinct_id"), std::string::npos) << text;
}

TEST_F(AnalyticsServiceTest, FlushAfterConsentPostsTheBatch) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/events"),
                             R"([{"status":200,"body":{"accepted":2,"skipped":0,"suppressed":false}}])"));
    apply_analytics_consent(*client, true);
    track_page_event(*client, "core_action", json::parse(R"({"action":"start","elevated":false})").value());
    track_page_event(*client, "update_checked", std::nullopt);

    auto result = relvio_send_event_batch(*client);
    ASSERT_TRUE(result.has_value()) << relvio_error_text(result.error());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->accepted, 2);

    auto seen = fake->wait_for_requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/v1/public/oskvell%2Dveilmark/events");
    EXPECT_EQ(seen[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(seen[0].header("x-relvio-platform").value_or(""), "windows");
    auto body = json::parse(seen[0].body);
    ASSERT_TRUE(body.has_value()) << seen[0].body;
    const json::Object& members = body->as_object();
    ASSERT_EQ(members.size(), 3u) << seen[0].body;
    EXPECT_EQ(members[0].key, "distinct_id");
    EXPECT_EQ(members[1].key, "session_id");
    EXPECT_EQ(members[0].value.as_string().size(), 36u);
    const json::Array& events = members[2].value.as_array();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].find("name")->as_string(), "core_action");
    EXPECT_EQ(json::write_compact(*events[0].find("properties")), R"({"action":"start","elevated":false})");
    EXPECT_EQ(events[1].find("name")->as_string(), "update_checked");
    EXPECT_EQ(events[1].find("properties"), nullptr);

    // The store keeps the anonymous id that was sent, and an empty queue.
    const std::string prefix = relvio_analytics_init(*client)->prefix;
    EXPECT_EQ(file_text(store_file), R"({")" + prefix + R"(distinct_id":")" + members[0].value.as_string() + R"(",")" +
                                         prefix + R"(queue":"[]"})");
}

}  // namespace
}  // namespace veilmark::update_client
