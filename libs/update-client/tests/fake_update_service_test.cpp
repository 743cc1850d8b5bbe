// The fake update service as the other tests use it: a program of its own,
// driven over HTTP with a plain client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "support/fake_service.hpp"
#include "veilmark/testing/poll.hpp"

namespace veilmark::update_client::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets its own freshly started fake; fake_ is optional so a test can destroy the driver
// early with reset(), which ends the fake's program and frees its port.
class FakeUpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // start() returns an expected-like value, so a failed launch ends the test in SetUp with
        // the launcher's error text instead of a null dereference later.
        auto started = FakeUpdateService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        fake_.emplace(std::move(*started));
    }

    // Builds a new client to the loopback port on every call; fake_ must still hold a service. The
    // 20 s read timeout is far above every delay the tests script, so a failure here comes from
    // the fake, not the client.
    httplib::Client client(std::time_t read_timeout_s = 20) const {
        httplib::Client http("127.0.0.1", fake_->port());
        http.set_connection_timeout(5, 0);
        http.set_read_timeout(read_timeout_s, 0);
        return http;
    }

    // Whole milliseconds since start, truncated by duration_cast; steady_clock is used so
    // wall-clock changes cannot skew the timing checks.
    static long long ms_since(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    std::optional<FakeUpdateService> fake_;
};

TEST_F(FakeUpdateServiceTest, ServesScriptedRepliesInOrderAndRecordsEveryRequest) {
    // route() makes the script key "METHOD path" under the project prefix, with the hyphen in the
    // project key percent-encoded as %2D.
    const std::string route = FakeUpdateService::route("GET", "/announcements");
    EXPECT_EQ(route, "GET /api/v1/public/oskvell%2Dveilmark/announcements");
    // Each route keeps its own queue, consumed one reply per request. A string body is sent as it
    // stands; an object body is written compactly, so the second reply arrives as {"items":[]}.
    ASSERT_TRUE(fake_->script(route, R"([{"status":503,"body":"{\"message\":\"busy\"}"},
                                         {"status":200,"body":{"items":[]},"headers":{"X-Trace":"t1"}}])"));
    ASSERT_TRUE(fake_->script(FakeUpdateService::route("POST", "/feedbacks"),
                              R"([{"status":201,"body":"{\"id\":1}"}])"));

    auto http = client();
    http.set_keep_alive(true);  // both exchanges on one connection, as WinHTTP does
    // Header names are sent in mixed case so the record can be checked both for case-insensitive
    // lookup and for the spelling kept as sent.
    const httplib::Headers headers{{"X-Relvio-Platform", "windows"}, {"Accept", "application/json"}};
    // The script key has no query, yet the request carries one: matching uses the path, and the
    // record keeps the full target.
    const std::string target = "/api/v1/public/oskvell%2Dveilmark/announcements?locale=en&app_version=3.2.0";

    auto first = http.Get(target.c_str(), headers);
    ASSERT_TRUE(first) << httplib::to_string(first.error());
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->body, R"({"message":"busy"})");
    // A string body still gets Content-Type application/json.
    EXPECT_EQ(first->get_header_value("Content-Type"), "application/json");

    auto second = http.Get(target.c_str(), headers);
    ASSERT_TRUE(second) << httplib::to_string(second.error());
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, R"({"items":[]})");
    EXPECT_EQ(second->get_header_value("X-Trace"), "t1");

    // Non-ASCII UTF-8 content, compared byte for byte in the record below.
    auto posted = http.Post("/api/v1/public/oskvell%2Dveilmark/feedbacks", R"({"content":"你好"})", "application/json");
    ASSERT_TRUE(posted) << httplib::to_string(posted.error());
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"({"id":1})");

    // Nothing more scripted: 404 with a message.
    auto third = http.Get(target.c_str(), headers);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 404);
    EXPECT_EQ(third->body, R"({"message":"no scripted reply"})");

    // Four records: GET, GET, POST, then the unscripted GET; index 2 is the POST.
    const auto seen = fake_->requests();  // control calls are not recorded
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, target);
    EXPECT_EQ(seen[0].header("x-relvio-platform"), "windows");
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    // The headers list keeps the name exactly as sent, unlike the case-insensitive header()
    // lookup.
    bool name_as_sent = false;
    for (const auto& [name, value] : seen[0].headers) name_as_sent |= name == "X-Relvio-Platform";
    EXPECT_TRUE(name_as_sent);
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].body, R"({"content":"你好"})");
    EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
    // Records are in arrival order, so at_ms never decreases from one to the next.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].at_ms, seen[i].at_ms);

    // reset() clears the scripts as well as the record, so the same GET now falls through to 404.
    ASSERT_TRUE(fake_->reset());
    EXPECT_TRUE(fake_->requests().empty());
    auto after_reset = http.Get(target.c_str(), headers);
    ASSERT_TRUE(after_reset);
    EXPECT_EQ(after_reset->status, 404);
}

TEST_F(FakeUpdateServiceTest, RepeatsTheLastReplyWhenAsked) {
    // With the third argument true, the last reply is repeated once the queue runs out instead of
    // falling back to 404: 202, 204, then 204 for every later request.
    ASSERT_TRUE(fake_->script("POST /api/v1/public/k/events", R"([{"status":202},{"status":204}])", true));
    auto http = client();
    for (int expected : {202, 204, 204, 204}) {
        auto reply = http.Post("/api/v1/public/k/events", "[]", "application/json");
        ASSERT_TRUE(reply) << httplib::to_string(reply.error());
        EXPECT_EQ(reply->status, expected);
        // A reply scripted with only a status has an empty body.
        EXPECT_EQ(reply->body, "");
    }
    // The count shows that all four posts were recorded, including those answered from the
    // repeated last reply.
    EXPECT_EQ(fake_->wait_for_requests(4).size(), 4u);
}

// Scripting goes through the same port at /__control/script. An unknown action is refused when
// scripted, with 400 and the action's name in the message.
TEST_F(FakeUpdateServiceTest, RejectsAScriptItCannotServe) {
    auto http = client();
    auto reply = http.Post("/__control/script", R"({"route":"GET /a","replies":[{"action":"explode"}]})",
                           "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("explode"), std::string::npos);
}

TEST_F(FakeUpdateServiceTest, StallsWithoutBlockingOtherConnections) {
    // The fake holds the connection for 1500 ms and then drops it without a reply; the check
    // allows 100 ms of slack (at least 1400 ms).
    ASSERT_TRUE(fake_->script("GET /stall", R"([{"action":"stall","ms":1500}])"));
    const auto start = Clock::now();
    std::thread stalled([&] {
        auto reply = client().Get("/stall");
        // The message is only built when the expectation fails, that is, when a reply did arrive,
        // so dereferencing it there is valid.
        EXPECT_FALSE(reply) << "a stalled request got status " << reply->status;
        EXPECT_GE(ms_since(start), 1400);
    });
    // While one connection stalls, the service keeps answering others.
    EXPECT_EQ(fake_->wait_for_requests(1).size(), 1u);
    auto other = client().Get("/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    // The thread captures start and the fixture by reference, so it must be joined before the test
    // returns.
    stalled.join();
}

TEST_F(FakeUpdateServiceTest, TricklesTheBodyAFewBytesAtATime) {
    ASSERT_TRUE(fake_->script("GET /slow",
                              R"([{"action":"trickle","status":200,"body":"0123456789","chunk":2,"every_ms":100}])"));
    // Ten bytes in chunks of 2 every 100 ms make five chunks: the first at about 0 ms and the last
    // after four gaps, about 400 ms. Each entry pairs an arrival time with the bytes received.
    std::vector<std::pair<long long, std::string>> pieces;
    const auto start = Clock::now();
    auto reply = client().Get("/slow", [&](const char* data, std::size_t length) {
        pieces.emplace_back(ms_since(start), std::string(data, length));
        // Returning true keeps the client reading the rest of the body.
        return true;
    });
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    std::string body;
    for (const auto& piece : pieces) body += piece.second;
    EXPECT_EQ(body, "0123456789");
    // Only two or more pieces are required, because the network stack may merge chunks that arrive
    // close together.
    EXPECT_GE(pieces.size(), 2u);                 // it came in more than one piece
    EXPECT_GE(pieces.back().first, 400);          // five pieces, 100 ms apart
}

TEST_F(FakeUpdateServiceTest, ClosesOrResetsAfterTakingTheRequest) {
    // The first request gets "close" and the second "reset". Both actions come after the request
    // has been read, so it is still recorded with its body.
    ASSERT_TRUE(fake_->script("POST /api/v1/public/k/logs", R"([{"action":"close"},{"action":"reset"}])"));
    for (int i = 0; i < 2; ++i) {
        auto reply = client().Post("/api/v1/public/k/logs", R"({"level":"error"})", "application/json");
        EXPECT_FALSE(reply) << "attempt " << i << " got status " << reply->status;
    }
    const auto seen = fake_->wait_for_requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, R"({"level":"error"})");
}

// Through a proxy the client sends the absolute URL as the request target. The script key without
// scheme and host still matches, and the record keeps the absolute form.
TEST_F(FakeUpdateServiceTest, RecordsAbsoluteTargetsWhenUsedAsAProxy) {
    ASSERT_TRUE(fake_->script("GET /api/v1/public/k", R"([{"status":200,"body":{"name":"Veilmark"}}])"));
    // The client only ever connects to the proxy, so this host name is never contacted.
    httplib::Client through_proxy("update.example.invalid", 8080);
    through_proxy.set_proxy("127.0.0.1", fake_->port());
    through_proxy.set_connection_timeout(5, 0);
    through_proxy.set_read_timeout(20, 0);
    auto reply = through_proxy.Get("/api/v1/public/k?locale=en");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"name":"Veilmark"})");

    const auto seen = fake_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://update.example.invalid:8080/api/v1/public/k?locale=en");
}

TEST_F(FakeUpdateServiceTest, RefusedPortAndEndedServiceRefuseConnections) {
    // refused_port() yields a positive port with nothing listening, so connecting fails with
    // Error::Connection rather than a timeout.
    const int refused = FakeUpdateService::refused_port();
    ASSERT_GT(refused, 0);
    httplib::Client nobody("127.0.0.1", refused);
    nobody.set_connection_timeout(5, 0);
    auto reply = nobody.Get("/");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), httplib::Error::Connection);

    // Ending the driver ends the program: its port refuses afterwards.
    const int port = fake_->port();
    // Destroying the driver ends the fake's program; the port saved beforehand then refuses
    // connections.
    fake_.reset();
    httplib::Client gone("127.0.0.1", port);
    gone.set_connection_timeout(5, 0);
    EXPECT_FALSE(gone.Get("/"));
}

TEST_F(FakeUpdateServiceTest, EndsWhenTheWatchedProcessEnds) {
    // A second fake is started that ends when the process with the given id ends; here it watches
    // the first fake's program.
    auto watcher = FakeUpdateService::start_watching(fake_->process_id());
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    auto probe = [&] {
        httplib::Client http("127.0.0.1", watcher->port());
        http.set_connection_timeout(2, 0);
        http.set_read_timeout(5, 0);
        // A control endpoint serves as the probe, since it answers without any script.
        return http.Get("/__control/requests");
    };
    ASSERT_TRUE(probe());

    fake_.reset();
    // The probe is retried every 50 ms for up to 20 s, because the watcher notices the end of the
    // watched process after some delay.
    EXPECT_TRUE(veilmark::testing::poll_until([&] { return !probe(); }, 20s, 50ms))
        << "the service still answers after the process it watched has ended";
}

}  // namespace
}  // namespace veilmark::update_client::testing
