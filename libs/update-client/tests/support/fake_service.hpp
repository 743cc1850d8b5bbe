// Test-side driver of the fake update service (program fake_update_service).
//
// CMake: LIBRARIES veilmark_fake_service_driver (brings the program into the
// build before the test, and cpp-httplib for the control calls).
//
//   #include "support/fake_service.hpp"
//   using veilmark::update_client::testing::FakeUpdateService;
//
//   auto fake = FakeUpdateService::start();
//   ASSERT_TRUE(fake.has_value()) << fake.error();
//   // options.base_url = fake->base_url();    "http://127.0.0.1:<port>/api/v1"
//   fake->script(FakeUpdateService::route("GET", "/announcements"),
//                R"([{"status":503},{"status":200,"body":{"items":[]}}])");
//   ... run the client ...
//   auto seen = fake->wait_for_requests(2);    // polls up to 10 s
//   EXPECT_EQ(seen[1].target, "/api/v1/public/oskvell%2Dveilmark/announcements?locale=en");
//   EXPECT_EQ(seen[1].header("User-Agent").value_or(""), "...");
//
// Replies (a JSON array, used in order; then 404 {"message":"no scripted
// reply"}, or the last one again with repeat_last):
//   {"status":200,"body":"<text>" or any JSON value,"headers":{"Name":"value"}}
//       (Content-Type defaults to application/json when a body is given)
//   {"action":"stall","ms":N}      take the request, send nothing for N ms, close
//   {"action":"trickle","status":200,"body":"...","chunk":1,"every_ms":N}
//                                  head at once, then `chunk` bytes every N ms
//   {"action":"unsized", ...}      like a plain reply, but without Content-Length:
//                                  the body ends when the connection closes
//   "body_size":N                  (in place of "body") a JSON string of exactly N bytes
//   {"action":"close"}             take the request, close without a reply
//   {"action":"reset"}             take the request, reset the connection
// A route is "<METHOD> <path>" without the query; requests in absolute form
// ("GET http://host/path", as sent to a proxy) are served by their path and
// recorded with the target as received. refused_port() names a port where
// nothing listens. Every control call that fails adds a test failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veilmark::update_client::testing {

// One request as the fake service received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // the request line's target exactly as received
    std::vector<std::pair<std::string, std::string>> headers;  // names as received, in order
    std::string body;
    std::int64_t at_ms = 0;  // milliseconds since the fake service started

    // The first header of this name (any case), or none.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class FakeUpdateService {
public:
    // Starts the program beside the test on a free port and waits (up to
    // 20 s) until it listens.
    static std::expected<FakeUpdateService, std::string> start();
    // The same, but the program ends when the process `watched_pid` ends
    // (instead of this test).
    static std::expected<FakeUpdateService, std::string> start_watching(std::uint32_t watched_pid);

    FakeUpdateService(FakeUpdateService&& other) noexcept;
    FakeUpdateService& operator=(FakeUpdateService&&) = delete;
    FakeUpdateService(const FakeUpdateService&) = delete;
    FakeUpdateService& operator=(const FakeUpdateService&) = delete;
    // Ends the program (quit, then kill after 5 s).
    ~FakeUpdateService();

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::uint32_t process_id() const { return pid_; }
    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string origin() const;
    // "http://127.0.0.1:<port>/api/v1", the client's base URL.
    [[nodiscard]] std::string base_url() const;

    // The route of an operation of the project: "<method> /api/v1/public/"
    // + the key percent-encoded as the client sends it + suffix, e.g.
    // route("GET", "/announcements") ==
    // "GET /api/v1/public/oskvell%2Dveilmark/announcements".
    static std::string route(std::string_view method, std::string_view suffix,
                             std::string_view project_key = "oskvell-veilmark");

    // Queues replies (a JSON array text) for a route.
    bool script(std::string_view route, std::string_view replies_json, bool repeat_last = false);
    // Every recorded request, in order (empty after a failure).
    std::vector<RecordedRequest> requests();
    // Polls until at least `count` requests are recorded or `limit` has passed;
    // gives what is recorded then.
    std::vector<RecordedRequest> wait_for_requests(std::size_t count,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Forgets scripts and records.
    bool reset();

    // A loopback port where nothing listens (bound, read and closed again).
    static int refused_port();

private:
    FakeUpdateService() = default;
    void stop();

    int port_ = 0;
    std::intptr_t process_ = -1;  // process handle (Windows) or pid
    std::uint32_t pid_ = 0;
};

}  // namespace veilmark::update_client::testing
