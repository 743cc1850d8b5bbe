// The analytics commands through the real bridge of veilmark-config.exe,
// pointed at the fake update service: nothing is sent before consent; after
// it, a tracked event reaches the service's events endpoint on a flush.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "tests/support/config_session.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using update_client::testing::FakeUpdateService;

// Keeps the analytics store of the build's data folder as it was found.
class StoreFileGuard {
public:
    // Saves any existing store and deletes it, so the test starts with no consent, queue or id.
    explicit StoreFileGuard(std::filesystem::path file) : file_(std::move(file)) {
        if (auto bytes = read_file_bytes(file_)) saved_ = std::move(*bytes);
        (void)remove_file(file_);
    }
    // Puts back the saved bytes, or deletes the store the test created when there was none before.
    ~StoreFileGuard() {
        if (saved_) (void)write_file_unflushed(file_, *saved_);
        else (void)remove_file(file_);
    }
    StoreFileGuard(const StoreFileGuard&) = delete;
    StoreFileGuard& operator=(const StoreFileGuard&) = delete;

private:
    std::filesystem::path file_;
    std::optional<std::string> saved_;
};

std::string text_of(const std::filesystem::path& file) {
    // Gives "<missing>" for an absent file, so the find checks below run on a string either way.
    auto bytes = read_file_bytes(file);
    return bytes ? *bytes : std::string("<missing>");
}

TEST(AnalyticsBridge, ConsentThenTrackAndFlushReachTheService) {
    auto fake = FakeUpdateService::start();
    ASSERT_TRUE(fake.has_value()) << fake.error();
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/events"),
                             R"([{"status":200,"body":{"accepted":1,"skipped":0,"suppressed":false}}])", true));
    const std::string base_url = fake->base_url();
    // Widens each byte to a wchar_t, which works only because the fake's URL is ASCII.
    SetEnvironmentVariableW(L"VEILMARK_UPDATE_SERVICE_URL", std::wstring(base_url.begin(), base_url.end()).c_str());
    const std::filesystem::path store = veilmark::testing::executable_dir() / "relvio_analytics.json";
    StoreFileGuard guard(store);

    {
        // The session lives in its own scope, so it ends before the environment variable is
        // cleared below.
        testing::ConfigSession session;
        ASSERT_TRUE(session.ready()) << session.failure();

        // Before any answer nothing is queued or sent.
        EXPECT_EQ(session.ok("analytics_track", R"({"event":"features","props":{"tab":"general"}})"), "null");
        EXPECT_EQ(session.ok("analytics_flush"), "null");
        EXPECT_TRUE(fake->requests().empty());
        // An unanswered consent must not write a queue to the store, even after a track and a
        // flush.
        EXPECT_EQ(text_of(store).find("queue"), std::string::npos) << text_of(store);

        // The bridge refuses a consent that is not a boolean.
        EXPECT_TRUE(session.err("analytics_set_consent", R"({"granted":"yes"})").has_value());
        EXPECT_TRUE(session.err("analytics_set_consent", "{}").has_value());

        EXPECT_EQ(session.ok("analytics_set_consent", R"({"granted":true})"), "null");
        EXPECT_EQ(session.ok("analytics_track", R"({"event":"Features"})"), "null");  // not a page event
        // The array-valued "n" must not be sent; only the string property "action" arrives, as the
        // check on "properties" shows.
        EXPECT_EQ(session.ok("analytics_track", R"({"event":"core_action","props":{"action":"start","n":[1]}})"),
                  "null");
        EXPECT_EQ(session.ok("analytics_flush"), "null");

        // Waits for exactly one request: the "Features" event was dropped and only core_action was
        // queued.
        auto seen = fake->wait_for_requests(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        // The expected path has the hyphen percent-encoded as %2D, so the match is on the literal
        // text.
        EXPECT_EQ(seen[0].target, "/api/v1/public/oskvell%2Dveilmark/events");
        EXPECT_NE(seen[0].header("User-Agent").value_or("").find("Veilmark/3.2.0"), std::string::npos);
        auto body = json::parse(seen[0].body);
        ASSERT_TRUE(body.has_value()) << seen[0].body;
        const json::Value* events = body->find("events");
        ASSERT_NE(events, nullptr) << seen[0].body;
        ASSERT_EQ(events->as_array().size(), 1u) << seen[0].body;
        EXPECT_EQ(events->as_array()[0].find("name")->as_string(), "core_action");
        EXPECT_EQ(json::write_compact(*events->as_array()[0].find("properties")), R"({"action":"start"})");
        // Granting consent adds an id to the store.
        EXPECT_NE(text_of(store).find("distinct_id"), std::string::npos) << text_of(store);

        // Declining again leaves only the opt-out in the store.
        EXPECT_EQ(session.ok("analytics_set_consent", R"({"granted":false})"), "null");
        const std::string declined = text_of(store);
        // Declining has to clear both the queue and the id, leaving only the opt-out flag.
        EXPECT_NE(declined.find("opt_out\":\"1\""), std::string::npos) << declined;
        EXPECT_EQ(declined.find("queue"), std::string::npos) << declined;
        EXPECT_EQ(declined.find("distinct_id"), std::string::npos) << declined;
        EXPECT_EQ(session.ok("analytics_track", R"({"event":"features"})"), "null");
        EXPECT_EQ(session.ok("analytics_flush"), "null");
        // The count is still one, so nothing tracked after declining reached the service.
        EXPECT_EQ(fake->requests().size(), 1u);
    }
    // Cleared after the test so the URL does not carry over into later tests in the same process.
    SetEnvironmentVariableW(L"VEILMARK_UPDATE_SERVICE_URL", nullptr);
}

}  // namespace
}  // namespace veilmark::config
