// The real WinHTTP transport against the fake update service: retries with
// their real waits, the one time limit over a stalled or trickling reply,
// refused and closed connections, the headers that go out, and proxies from
// the environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>

#include "support/fake_service.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/relvio_client.hpp"

namespace veilmark::update_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateService;
using Clock = std::chrono::steady_clock;
using Failure = TransportFailure::Kind;

// The system transport, counting the attempts the client makes through it.
class CountingTransport final : public HttpTransport {
public:
    explicit CountingTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
        ++attempts;
        return inner_->send(request);
    }
    void pause(std::chrono::milliseconds delay) override { inner_->pause(delay); }
    std::atomic<int> attempts{0};

private:
    std::shared_ptr<HttpTransport> inner_;
};

std::shared_ptr<HttpTransport> system_transport() {
    auto transport = make_system_transport({});
    EXPECT_TRUE(transport.has_value()) << transport.error();
    return transport ? *transport : nullptr;
}

std::int64_t elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class WinHttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeUpdateService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        fake.emplace(std::move(*started));
        counting = std::make_shared<CountingTransport>(system_transport());
    }

    ClientOptions options(std::string base_url = {}) const {
        ClientOptions out;
        out.base_url = base_url.empty() ? fake->base_url() : base_url;
        out.project_key = "oskvell-veilmark";
        out.app_user_agent = "Veilmark/3.2.0";
        out.timeout = 10s;
        return out;
    }

    std::shared_ptr<RelvioClient> client(ClientOptions given) {
        auto built = relvio_http_client_new(std::move(given), counting);
        EXPECT_TRUE(built.has_value()) << relvio_error_text(built.error());
        return built ? *built : nullptr;
    }

    // One request straight through the transport.
    std::expected<HttpResponse, TransportFailure> send_once(std::string url, std::chrono::milliseconds limit) {
        HttpRequest request;
        request.url = std::move(url);
        request.timeout = limit;
        return counting->send(request);
    }

    std::string target(std::string_view suffix) const {
        return "/api/v1/public/oskvell%2Dveilmark" + std::string(suffix);
    }

    std::optional<FakeUpdateService> fake;
    std::shared_ptr<CountingTransport> counting;
};

TEST_F(WinHttpTransportTest, GetRetriedAfterTwo503WithRealWaits) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", "/announcements"),
                             R"([{"status":503},{"status":503},{"status":200,"body":{"items":[1]}}])"));
    ServiceRequest request;
    request.path_suffix = "/announcements";
    request.query = {{"locale", "en"}, {"skip", std::nullopt}};
    const auto started = Clock::now();
    auto result = client(options())->send_request("oskvell-veilmark", request);
    const auto took = elapsed_ms(started);
    ASSERT_TRUE(result.has_value()) << relvio_error_text(result.error());
    EXPECT_EQ(json::write_compact(*result), R"({"items":[1]})");
    EXPECT_GE(took, 880);
    EXPECT_LT(took, 8000);

    const auto seen = fake->wait_for_requests(3);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& one : seen) EXPECT_EQ(one.target, target("/announcements?locale=en"));
    EXPECT_GE(seen[1].at_ms - seen[0].at_ms, 280);
    EXPECT_GE(seen[2].at_ms - seen[1].at_ms, 580);
}

TEST_F(WinHttpTransportTest, RequestCarriesTheClientsHeadersAndBody) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/events"), R"([{"status":200,"body":{"accepted":1}}])"));
    ServiceRequest request;
    request.method = HttpMethod::Post;
    request.path_suffix = "/events";
    json::Value body = json::make_object();
    body.add("name", "页面");
    request.body = body;
    auto result = client(options())->send_request("oskvell-veilmark", request);
    ASSERT_TRUE(result.has_value()) << relvio_error_text(result.error());

    const auto seen = fake->wait_for_requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, target("/events"));
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "relvio-sdk-vantor/0.2.9 Veilmark/3.2.0");
    EXPECT_EQ(seen[0].header("x-relvio-platform"), "windows");
    const std::optional<OsVersion> os = read_os_version();
    ASSERT_TRUE(os.has_value());
    EXPECT_EQ(seen[0].header("x-relvio-platform-version"), platform_version_for(*os));
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, "{\"name\":\"页面\"}");
    EXPECT_FALSE(seen[0].header("Authorization").has_value());
}

TEST_F(WinHttpTransportTest, StalledReplyEndsAtTheWholeRequestLimitAsATimeOut) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", ""), R"([{"action":"stall","ms":15000}])", true));
    const auto started = Clock::now();
    auto failed = send_once(fake->base_url() + "/public/oskvell%2Dveilmark", 2s);
    const auto took = elapsed_ms(started);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Failure::TimedOut) << failed.error().description;
    EXPECT_FALSE(failed.error().head_received);
    EXPECT_GE(took, 1800);
    EXPECT_LT(took, 6000);

    // Through the client a GET is tried again after a time-out.
    ClientOptions given = options();
    given.timeout = 2s;
    given.max_retries = 1;
    counting->attempts = 0;
    auto result = client(given)->send_request("oskvell-veilmark", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RelvioError::Kind::Request);
    EXPECT_EQ(counting->attempts.load(), 2);
}

TEST_F(WinHttpTransportTest, TricklingBodyEndsAtTheLimitAndIsNotRetried) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", ""),
                             R"([{"action":"trickle","status":200,"body":"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]","chunk":1,"every_ms":200}])",
                             true));
    ClientOptions given = options();
    given.timeout = 2s;
    const auto started = Clock::now();
    auto result = client(given)->send_request("oskvell-veilmark", {});
    const auto took = elapsed_ms(started);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RelvioError::Kind::Request) << relvio_error_text(result.error());
    EXPECT_EQ(counting->attempts.load(), 1);
    EXPECT_GE(took, 1800);
    EXPECT_LT(took, 6000);
}

TEST_F(WinHttpTransportTest, RefusedPortIsAConnectFailureRetriedForGet) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(FakeUpdateService::refused_port()) + "/api/v1";
    auto failed = send_once(refused + "/public/x", 5s);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Failure::ConnectFailed) << failed.error().description;

    counting->attempts = 0;
    const auto started = Clock::now();
    auto result = client(options(refused))->send_request("oskvell-veilmark", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RelvioError::Kind::Request);
    EXPECT_EQ(counting->attempts.load(), 3);
    EXPECT_GE(elapsed_ms(started), 880);

    counting->attempts = 0;
    ServiceRequest post;
    post.method = HttpMethod::Post;
    post.body = json::Value(1);
    EXPECT_FALSE(client(options(refused))->send_request("oskvell-veilmark", post).has_value());
    EXPECT_EQ(counting->attempts.load(), 1);
}

TEST_F(WinHttpTransportTest, ConnectionClosedAfterTheRequestIsARequestFailureNotRetried) {
    for (const char* action : {"close", "reset"}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(fake->reset());
        ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", ""),
                                 std::string(R"([{"action":")") + action + R"("}])", true));
        auto failed = send_once(fake->base_url() + "/public/oskvell%2Dveilmark", 5s);
        ASSERT_FALSE(failed.has_value());
        EXPECT_NE(failed.error().kind, Failure::TimedOut) << failed.error().description;
        EXPECT_NE(failed.error().kind, Failure::ConnectFailed) << failed.error().description;

        counting->attempts = 0;
        auto result = client(options())->send_request("oskvell-veilmark", {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, RelvioError::Kind::Request);
        EXPECT_EQ(counting->attempts.load(), 1);
        EXPECT_TRUE(relvio_error_text(result.error()).starts_with("请求未能完成："));
    }
}

TEST_F(WinHttpTransportTest, RepliesLongerThanTheLimitAreRefused) {
    const std::string route = FakeUpdateService::route("GET", "");
    const std::string url = fake->base_url() + "/public/oskvell%2Dveilmark";
    const std::string over = std::to_string(kMaxReplyBytes + 1);
    const std::string limit = std::to_string(kMaxReplyBytes);
    const struct {
        std::string name;
        std::string reply;
        bool refused;
        std::int64_t within_ms;
    } cases[] = {
        // 33 pieces 200 ms apart: reading it all would take over 6 s.
        {"announced longer, sent slowly: refused at its head",
         R"({"action":"trickle","body_size":)" + over + R"(,"chunk":65536,"every_ms":200})", true, 2500},
        {"announced longer", R"({"body_size":)" + over + "}", true, 8000},
        {"not announced, longer", R"({"action":"unsized","body_size":)" + over + "}", true, 8000},
        {"exactly the limit", R"({"body_size":)" + limit + "}", false, 8000},
        {"exactly the limit, not announced", R"({"action":"unsized","body_size":)" + limit + "}", false, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fake->reset());
        ASSERT_TRUE(fake->script(route, "[" + c.reply + "]"));
        const auto started = Clock::now();
        auto result = send_once(url, 20s);
        EXPECT_LT(elapsed_ms(started), c.within_ms);
        if (!c.refused) {
            ASSERT_TRUE(result.has_value()) << result.error().description;
            EXPECT_EQ(result->body.size(), kMaxReplyBytes);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, Failure::ReplyTooLarge) << result.error().description;
        EXPECT_TRUE(result.error().head_received);
        EXPECT_NE(result.error().description.find(limit + " bytes"), std::string::npos) << result.error().description;
    }

    // Through the client: a request error, and a GET is not tried again.
    ASSERT_TRUE(fake->reset());
    ASSERT_TRUE(fake->script(route, R"([{"body_size":)" + over + "}]", true));
    counting->attempts = 0;
    auto result = client(options())->send_request("oskvell-veilmark", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RelvioError::Kind::Request);
    EXPECT_EQ(counting->attempts.load(), 1);
    EXPECT_TRUE(relvio_error_text(result.error()).starts_with("请求未能完成：")) << relvio_error_text(result.error());
}

TEST_F(WinHttpTransportTest, RedirectsAreNotFollowed) {
    const struct {
        HttpMethod method;
        std::uint16_t status;
    } cases[] = {{HttpMethod::Post, 307}, {HttpMethod::Post, 308}, {HttpMethod::Get, 302}, {HttpMethod::Get, 301}};
    for (const auto& c : cases) {
        const std::string method(http_method_name(c.method));
        SCOPED_TRACE(method + " " + std::to_string(c.status));
        ASSERT_TRUE(fake->reset());
        // The other address is the same service, so that a followed
        // redirect would show in its record.
        ASSERT_TRUE(fake->script(FakeUpdateService::route(method, "/feedbacks"),
                                 R"([{"status":)" + std::to_string(c.status) + R"(,"headers":{"Location":")" +
                                     fake->origin() + R"(/elsewhere"}}])"));
        ASSERT_TRUE(fake->script(method + " /elsewhere", R"([{"status":201,"body":{"id":"f"}}])"));
        ServiceRequest request;
        request.method = c.method;
        request.path_suffix = "/feedbacks";
        if (c.method == HttpMethod::Post) request.body = json::parse(R"({"contact":"me@example.org"})").value();
        auto result = client(options())->send_request("oskvell-veilmark", request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, RelvioError::Kind::Http);
        EXPECT_EQ(result.error().status, c.status);
        const auto seen = fake->wait_for_requests(2, 500ms);
        ASSERT_EQ(seen.size(), 1u) << (seen.empty() ? std::string() : seen.back().target);
        EXPECT_EQ(seen[0].target, target("/feedbacks"));
    }
}

TEST_F(WinHttpTransportTest, CredentialsInTheServiceAddressNeverAppearInAnErrorText) {
    const std::string port = std::to_string(FakeUpdateService::refused_port());
    ClientOptions given = options("http://svc:s3cr3t@127.0.0.1:" + port + "/api/v1");
    given.max_retries = 0;
    auto result = client(given)->send_request("oskvell-veilmark", {});
    ASSERT_FALSE(result.has_value());
    const std::string text = relvio_error_text(result.error());
    EXPECT_TRUE(text.starts_with("请求未能完成：")) << text;
    EXPECT_NE(text.find("http://127.0.0.1:" + port + "/api/v1/public/oskvell%2Dveilmark"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("svc"), std::string::npos) << text;

    auto failed = send_once("http://svc:s3cr3t@127.0.0.1:" + port + "/x", 5s);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().description.find("s3cr3t"), std::string::npos) << failed.error().description;
}

class ProxyVariable {
public:
    explicit ProxyVariable(const std::string& value) { SetEnvironmentVariableA("HTTP_PROXY", value.c_str()); _putenv_s("HTTP_PROXY", value.c_str()); }
    ~ProxyVariable() {
        SetEnvironmentVariableA("HTTP_PROXY", nullptr);
        _putenv_s("HTTP_PROXY", "");
    }
};

TEST_F(WinHttpTransportTest, HttpProxyFromTheEnvironmentCarriesTheRequest) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", ""), R"([{"status":200,"body":{"name":"x"}}])"));
    // The service itself is a port where nothing listens: only the proxy can
    // answer. Named "localhost" so that its host differs from the proxy's
    // (Wine's WinHTTP compares only the host names when it decides on the
    // absolute form of the request line).
    const std::string origin = "http://localhost:" + std::to_string(FakeUpdateService::refused_port());
    ProxyVariable proxy("http://127.0.0.1:" + std::to_string(fake->port()));
    ClientOptions given = options(origin + "/api/v1");
    auto built = relvio_http_client_new(given);
    ASSERT_TRUE(built.has_value()) << relvio_error_text(built.error());
    auto result = (*built)->send_request("oskvell-veilmark", {});
    ASSERT_TRUE(result.has_value()) << relvio_error_text(result.error());
    const auto seen = fake->wait_for_requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, origin + "/api/v1/public/oskvell%2Dveilmark");
}

TEST_F(WinHttpTransportTest, ProxyAskingForCredentialsGetsThoseOfItsAddress) {
    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", ""),
                             R"([{"status":407,"headers":{"Proxy-Authenticate":"Basic realm=\"proxy\""}},)"
                             R"({"status":200,"body":{"name":"x"}}])"));
    const std::string origin = "http://localhost:" + std::to_string(FakeUpdateService::refused_port());
    ProxyVariable proxy("http://me:p%40ss@127.0.0.1:" + std::to_string(fake->port()));
    auto built = relvio_http_client_new(options(origin + "/api/v1"));
    ASSERT_TRUE(built.has_value()) << relvio_error_text(built.error());
    auto result = (*built)->send_request("oskvell-veilmark", {});
    ASSERT_TRUE(result.has_value()) << relvio_error_text(result.error());
    const auto seen = fake->wait_for_requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("Proxy-Authorization"), "Basic bWU6cEBzcw==");  // me:p@ss
}

TEST_F(WinHttpTransportTest, ProxyCredentialsNeverAppearInAnErrorText) {
    const std::string port = std::to_string(FakeUpdateService::refused_port());
    for (const std::string& value : {"http://someone:s3cr3t@127.0.0.1:" + port, "socks5://someone:s3cr3t@127.0.0.1:" + port}) {
        SCOPED_TRACE(value);
        ProxyVariable proxy(value);
        ClientOptions given = options();
        given.max_retries = 0;
        auto built = relvio_http_client_new(given);
        std::string text;
        if (!built) {
            text = relvio_error_text(built.error());
        } else {
            auto result = (*built)->send_request("oskvell-veilmark", {});
            ASSERT_FALSE(result.has_value());
            text = relvio_error_text(result.error());
        }
        EXPECT_TRUE(text.starts_with("请求未能完成：")) << text;
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(text.find("someone"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace veilmark::update_client
