// The service operations through the program's own client and the real
// WinHTTP transport against the fake update service: each route's request
// as the service receives it, one decoded reply per operation, the error
// texts, and a feedback contact that never reaches the log.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "log_capture.hpp"
#include "support/fake_service.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/update_client/announcements.hpp"
#include "veilmark/update_client/feedback.hpp"
#include "veilmark/update_client/log_upload.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/project_links.hpp"
#include "veilmark/update_client/settings_client.hpp"
#include "veilmark/update_client/update_check.hpp"

namespace veilmark::update_client {
namespace {

using testing::FakeUpdateService;
using testing::RecordedRequest;

// The key path as the fake service sees it in the request target, without scheme and host.
constexpr std::string_view kKeyTarget = "/api/v1/public/oskvell%2Dveilmark";

// A version item used as the reply's latest_version. Its created_at does not appear in the decoded
// page checked below.
const std::string kVersion =
    R"({"id":"v9","version":"3.3.0","comparable_version":"3.3.0","title":"Faster","download_url":"https://d/v9",)"
    R"("forced":false,"is_latest":true,"is_preview":false,"is_milestone":false,"is_deprecated":false,)"
    R"("published_at":1700000300,"created_at":1700000000})";

// One fake service is started for the whole suite. The address variable must be set before any
// test builds the process-wide client that the client source returns, and each test starts from a
// reset service.
class UpdateServicesWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = FakeUpdateService::start();
        // A failed start aborts the suite setup and reports the error text.
        ASSERT_TRUE(started.has_value()) << started.error();
        fake = new FakeUpdateService(std::move(*started));
        // The process-wide client reads the address once, when first built.
        // (through the C runtime, which keeps its own copy of the environment)
        ASSERT_EQ(_putenv_s("VEILMARK_UPDATE_SERVICE_URL", fake->base_url().c_str()), 0);
        // The OS text is read once here; facts() builds the expected device facts from it.
        os = os_version_text();
    }
    static void TearDownTestSuite() {
        // The suite owns the fake through a raw static pointer, freed after the last test.
        delete fake;
        fake = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(fake, nullptr);
        // Resetting before each test keeps earlier tests' scripts and recorded requests out of
        // this one's counts.
        ASSERT_TRUE(fake->reset());
    }

    // The one request this test made.
    static RecordedRequest only_request() {
        // On too few requests the expectation fails and an empty RecordedRequest is returned, so
        // the caller's checks fail rather than index past the end.
        auto seen = fake->wait_for_requests(1);
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? RecordedRequest{} : seen[0];
    }

    // The User-Agent is the SDK's token followed by the app's own. The platform version varies by
    // machine, so only its presence is checked. Content-Type is checked only for requests with a
    // body.
    static void expect_common_headers(const RecordedRequest& request, bool has_body) {
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "relvio-sdk-vantor/0.2.9 Veilmark/3.2.0");
        EXPECT_EQ(request.header("x-relvio-platform"), "windows");
        EXPECT_TRUE(request.header("x-relvio-platform-version").has_value());
        EXPECT_FALSE(request.header("Authorization").has_value());
        if (has_body) EXPECT_EQ(request.header("Content-Type"), "application/json");
    }

    // The JSON-quoted OS text, matching the custom_data or device_info the client sends.
    std::string facts() const { return R"({"app_version":"3.2.0","os":)" + json::quote(os) + "}"; }

    static inline FakeUpdateService* fake = nullptr;
    static inline std::string os;
    // Each call of this source goes to analytics_client(), the process-wide client.
    ClientSource client = [] { return analytics_client(); };
};

// Fields missing from the reply come back as null, and locale is the one asked for. fetched_at is
// the time passed in the sources, not any time from the reply. The second call is answered from
// the memory or cache file without a request.
TEST_F(UpdateServicesWine, ProjectLinksAreFetchedOnceAndThenServedFromTheCache) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", ""),
                             R"([{"status":200,"body":{"id":"p","project_key":"oskvell-veilmark","name":"Veilmark",)"
                             R"("website_url":"https://w","author":"Oskvell","stats_retention_days":1,)"
                             R"("event_collection_enabled":false,"event_retention_days":1,"created_at":1,)"
                             R"("updated_at":1,"aliases":["vm"]}}])"));
    veilmark::testing::TempDir dir;
    ProjectLinksMemory memory;
    // Memory, a cache file in a temporary directory, the current time as seconds (1,700,000,000),
    // and the client source.
    const ProjectLinksSources sources{memory, dir.path() / "relvio_cache.json", 1'700'000'000, client};
    auto links = relvio_project_links("zh-TW", sources);
    ASSERT_TRUE(links.has_value()) << relvio_error_text(links.error());
    EXPECT_EQ(json::write_compact(project_links_to_json(*links)),
              R"({"name":"Veilmark","website_url":"https://w","repo_url":null,"docs_url":null,"author":"Oskvell",)"
              R"("author_homepage_url":null,"locale":"zh-TW","fetched_at":1700000000})");
    const RecordedRequest request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, std::string(kKeyTarget) + "?locale=zh-TW");
    EXPECT_EQ(request.body, "");
    expect_common_headers(request, false);

    auto again = relvio_project_links("zh-TW", sources);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *links);
    // Still one request: the repeat never reached the service.
    EXPECT_EQ(fake->requests().size(), 1u);
}

TEST_F(UpdateServicesWine, UpdateCheckPostsTheQuestionAndShowsTheVerdict) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/versions/check-update"),
                             R"([{"status":200,"body":{"should_update":true,"required":false,)"
                             R"("reason_codes":["newer"],"current_version":"3.2.0","current_comparable_version":"3.2.0",)"
                             R"("latest_version":)" + kVersion + R"(,"target_version":null,)"
                             R"("milestone":{"current":false,"latest":false,"target_is_milestone":false}}}])"));
    auto verdict = relvio_check_update(client, true, "en");
    ASSERT_TRUE(verdict.has_value()) << relvio_error_text(verdict.error());
    const json::Value page = check_update_to_json(*verdict);
    // The decoded version gains content as null and download_links as empty, and drops created_at.
    EXPECT_EQ(json::write_compact(*page.find("latest_version")),
              R"({"id":"v9","version":"3.3.0","comparable_version":"3.3.0","title":"Faster","content":null,)"
              R"("download_url":"https://d/v9","download_links":[],"forced":false,"is_latest":true,)"
              R"("is_preview":false,"is_milestone":false,"is_deprecated":false,"published_at":1700000300})");
    // A null target_version stays null in the page.
    EXPECT_TRUE(page.find("target_version")->is_null());

    const RecordedRequest request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string(kKeyTarget) + "/versions/check-update");
    EXPECT_EQ(request.body,
              R"({"current_version":"3.2.0","current_comparable_version":"3.2.0","include_preview":true,"locale":"en"})");
    expect_common_headers(request, true);
}

// A limit of 0 is sent as 1. The hidden item "b" is dropped from the list, and the kept item loses
// its platforms field and gains author as null.
TEST_F(UpdateServicesWine, AnnouncementsCarryTheirQueryAndDropHiddenOnes) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", "/announcements"),
                             R"([{"status":200,"body":{"data":[)"
                             R"({"id":"a","title":"Hi","content":"C","is_pinned":true,"is_hidden":false,"platforms":["windows"],)"
                             R"("published_at":5,"created_at":5,"updated_at":5},)"
                             R"({"id":"b","title":"Gone","content":"C","is_pinned":false,"is_hidden":true,)"
                             R"("published_at":6,"created_at":6,"updated_at":6}],"total":2}}])"));
    auto list = relvio_announcements(client, 0, "zh-CN");
    ASSERT_TRUE(list.has_value()) << relvio_error_text(list.error());
    EXPECT_EQ(json::write_compact(announcements_to_json(*list)),
              R"([{"id":"a","title":"Hi","content":"C","is_pinned":true,"is_hidden":false,"author":null,)"
              R"("published_at":5}])");
    const RecordedRequest request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, std::string(kKeyTarget) + "/announcements?limit=1&platform=windows&version=3.2.0&locale=zh-CN");
    expect_common_headers(request, false);
}

// The options page leaves out the project_key that the reply carried. The submission sends the
// trimmed contact and keeps the non-ASCII content as UTF-8 in the body.
TEST_F(UpdateServicesWine, FeedbackOptionsAndSubmission) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", "/feedbacks/options"),
                             R"([{"status":200,"body":{"project_key":"oskvell-veilmark",)"
                             R"("github_forward_available":true,"contact_required_for_forward":true}}])"));
    auto options = relvio_feedback_options(client);
    ASSERT_TRUE(options.has_value()) << relvio_error_text(options.error());
    EXPECT_EQ(json::write_compact(feedback_options_to_json(*options)),
              R"({"github_forward_available":true,"contact_required_for_forward":true})");
    RecordedRequest request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, std::string(kKeyTarget) + "/feedbacks/options");
    expect_common_headers(request, false);

    // Reset between the two operations, so only_request sees just the POST.
    ASSERT_TRUE(fake->reset());
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/feedbacks"),
                             R"([{"status":201,"body":{"id":"f","content":"x","contact":"me@example.org",)"
                             R"("is_hidden":false,"forwarded_to_github":true,"github_issue_number":12,"created_at":9}}])"));
    // The OS is read through os_version_text so the body's custom_data matches facts().
    auto input = feedback_input({"It works 很好", 4, " me@example.org ", true}, [] { return os_version_text(); });
    ASSERT_TRUE(input.has_value());
    auto sent = relvio_submit_feedback(client, *input);
    ASSERT_TRUE(sent.has_value()) << relvio_error_text(sent.error());
    request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string(kKeyTarget) + "/feedbacks");
    EXPECT_EQ(request.body, R"({"content":"It works 很好","rating":4,"contact":"me@example.org",)"
                            R"("forward_to_github":true,"platform":"windows","custom_data":)" + facts() + "}");
    expect_common_headers(request, true);
}

// The log is 11 + 5000 = 5011 bytes, over the 4096 limit. The last 4050 bytes are all 'y', so the
// first line is gone behind the note.
TEST_F(UpdateServicesWine, LogUploadIsCutToItsLimit) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/logs"),
                             R"([{"status":201,"body":{"id":"l","level":3,"content":"x","created_at":9}}])"));
    const std::string long_log = "first line\n" + std::string(5000, 'y');
    auto sent = relvio_upload_log(client, upload_log_input(long_log, os_version_text()));
    ASSERT_TRUE(sent.has_value()) << relvio_error_text(sent.error());
    const RecordedRequest request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string(kKeyTarget) + "/logs");
    const std::string content = std::string(kLogCutPrefix) + std::string(4050, 'y');
    EXPECT_EQ(request.body, R"({"level":3,"content":)" + json::quote(content) + R"(,"device_info":)" + facts() + "}");
    expect_common_headers(request, true);
}

// A 503 message is shown as it stands, and a 400 message array is joined with "; ", including the
// number 1. A 200 reply lacking project_key fails to decode, and so does a 200 whose body is given
// as "".
TEST_F(UpdateServicesWine, ServiceFailuresBecomeTheirTexts) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/versions/check-update"),
                             R"([{"status":503,"body":{"message":"maintenance"}}])"));
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", "/announcements"),
                             R"([{"status":400,"body":{"message":["limit","locale",1]}}])"));
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", "/feedbacks/options"),
                             R"([{"status":200,"body":{"github_forward_available":true,"contact_required_for_forward":true}}])"));
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/logs"), R"([{"status":200,"body":""}])"));

    EXPECT_EQ(relvio_error_text(relvio_check_update(client, false, "en").error()), "[503] maintenance");
    EXPECT_EQ(relvio_error_text(relvio_announcements(client, 5, "en").error()), "[400] limit; locale; 1");
    EXPECT_EQ(relvio_error_text(relvio_feedback_options(client).error()), "响应解析失败：missing field `project_key`");
    EXPECT_EQ(relvio_error_text(relvio_upload_log(client, upload_log_input("x", "Windows")).error()),
              "响应解析失败：invalid type: null, expected struct LogItem");
    // Four operations and four requests: the POST answered 503 was not retried.
    EXPECT_EQ(fake->wait_for_requests(4).size(), 4u);  // the POST answered 503 went once
}

// Three submissions fail in turn: a 422 whose message contains the contact, a closed connection,
// and a 201 with only an id. The log lines written meanwhile must not contain the contact
// anywhere, including inside the service's own message.
TEST_F(UpdateServicesWine, TheFeedbackContactIsNeverLogged) {
    auto& capture = veilmark::testing::LogCapture::instance();
    // The capture reads the files this process's log lines go to.
    const std::string marker = "反馈测试开始 " + std::to_string(GetCurrentProcessId());
    VEILMARK_LOG_WARN_AT(marker);
    // A marker with the process id, found exactly once, shows the capture reads this process's
    // lines, so the later absence check means something.
    ASSERT_EQ(capture.count(marker), 1u) << capture.text();
    const std::string contact = "secret-contact-5521@example.org";
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/feedbacks"),
                             R"([{"status":422,"body":{"message":"bad contact secret-contact-5521@example.org"}},)"
                             R"({"action":"close"},{"status":201,"body":{"id":"f"}}])"));
    // Each attempt takes the next scripted step in order. The request count below shows none was
    // sent twice.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto input = feedback_input({"content", std::nullopt, contact, true}, [] { return std::string("Windows"); });
        ASSERT_TRUE(input.has_value());
        EXPECT_FALSE(relvio_submit_feedback(client, *input).has_value());
    }
    EXPECT_EQ(fake->wait_for_requests(3).size(), 3u);
    // Searching for only the distinctive part also catches a partly logged contact.
    EXPECT_EQ(capture.text().find("secret-contact-5521"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace veilmark::update_client
