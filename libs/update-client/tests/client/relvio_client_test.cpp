// Construction of the update-service client, the values it derives, how a
// request is formed, which outcomes are retried, and how replies are judged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/scripted_transport.hpp"
#include "veilmark/common/json_decode.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/service_url.hpp"
#include "veilmark/update_client/transport_outcomes.hpp"

namespace veilmark::update_client {
namespace {

using namespace std::chrono_literals;
using testing::failed;
using testing::Outcome;
using testing::reply;
using testing::ScriptedTransport;
using Kind = RelvioError::Kind;
using Failure = TransportFailure::Kind;

constexpr std::string_view kBase = "https://svc.test/api/v1";

ClientOptions options_with(std::string base_url = std::string(kBase)) {
    ClientOptions options;
    options.base_url = std::move(base_url);
    options.project_key = "oskvell-veilmark";
    options.platform_version = "10";
    return options;
}

std::string header_or_absent(const HttpHeaders& headers, std::string_view name) {
    const HttpHeader* header = find_header(headers, name);
    return header ? header->value : "<absent>";
}

// The headers, URL and limit of the first request a client sends.
HttpRequest first_request(ClientOptions options, const ServiceRequest& request = {}) {
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = relvio_http_client_new(std::move(options), transport);
    EXPECT_TRUE(client.has_value()) << relvio_error_text(client.error());
    if (!client) return {};
    auto sent = (*client)->send_request("oskvell-veilmark", request);
    EXPECT_TRUE(sent.has_value()) << relvio_error_text(sent.error());
    EXPECT_EQ(transport->requests().size(), 1u);
    return transport->requests().empty() ? HttpRequest{} : transport->requests().front();
}

std::optional<std::string> detected_platform_version() {
    const std::optional<OsVersion> os = read_os_version();
    if (!os) return std::nullopt;
    return platform_version_for(*os);
}

TEST(RelvioClientConstruction, AcceptsOrRejectsTheOptionsAndDerivesTheRequestHeaders) {
    struct Case {
        std::string name;
        std::function<void(ClientOptions&)> change;
        // Accepted: the URL of a project request, the User-Agent, the platform
        // and platform-version headers ("<absent>" when left out).
        std::string url;
        std::string user_agent = "relvio-sdk-vantor/0.2.9";
        std::string platform = "windows";
        std::optional<std::string> platform_version = "10";
        // Rejected instead:
        std::optional<Kind> error = std::nullopt;
        std::string detail = {};
    };
    const auto base = [](std::string url) { return [url](ClientOptions& o) { o.base_url = url; }; };
    const std::vector<Case> cases = {
        {"spaces and trailing slashes go", base("  https://svc.test/api/v1///  "), "https://svc.test/api/v1/public/k"},
        {"no path is fine", base("https://svc.test"), "https://svc.test/public/k"},
        {"loopback http by address", base("http://127.0.0.1:8080/api/v1"), "http://127.0.0.1:8080/api/v1/public/k"},
        {"loopback http by name", base("http://LocalHost/api"), "http://LocalHost/api/public/k"},
        {"loopback http over IPv6", base("http://[::1]:9/api"), "http://[::1]:9/api/public/k"},
        {"scheme in capitals", base("HTTPS://svc.test/api/v1"), "", {}, {}, {}, Kind::InvalidBaseUrl, "HTTPS://svc.test/api/v1"},
        {"empty", base(""), "", {}, {}, {}, Kind::InvalidBaseUrl, ""},
        {"only spaces", base("   "), "", {}, {}, {}, Kind::InvalidBaseUrl, "   "},
        {"another scheme", base("ftp://svc.test"), "", {}, {}, {}, Kind::InvalidBaseUrl, "ftp://svc.test"},
        {"plain http to another host", base("http://svc.test/api/v1"), "", {}, {}, {}, Kind::InvalidBaseUrl,
         "http://svc.test/api/v1"},
        // The text shows no user information.
        {"loopback only as user name", base("http://127.0.0.1@svc.test/api"), "", {}, {}, {}, Kind::InvalidBaseUrl,
         "http://svc.test/api"},
        {"loopback only as name prefix", base("http://127.0.0.1.svc.test/"), "", {}, {}, {}, Kind::InvalidBaseUrl,
         "http://127.0.0.1.svc.test/"},
        {"app agent appended trimmed", [](ClientOptions& o) { o.app_user_agent = "  Veilmark/3.2.0 "; },
         "https://svc.test/api/v1/public/k", "relvio-sdk-vantor/0.2.9 Veilmark/3.2.0"},
        {"app agent of only a space adds nothing", [](ClientOptions& o) { o.app_user_agent = " "; },
         "https://svc.test/api/v1/public/k"},
        {"user agent wins over app agent",
         [](ClientOptions& o) {
             o.user_agent = "custom/1 (x)";
             o.app_user_agent = "Veilmark/3.2.0";
         },
         "https://svc.test/api/v1/public/k", "custom/1 (x)"},
        {"user agent with tab and UTF-8", [](ClientOptions& o) { o.user_agent = "a\tb \xC3\xA9"; },
         "https://svc.test/api/v1/public/k", "a\tb \xC3\xA9"},
        {"user agent with a control character", [](ClientOptions& o) { o.user_agent = "bad\x01"; }, "", {}, {}, {},
         Kind::InvalidUserAgent, "bad\x01"},
        {"app agent with DEL", [](ClientOptions& o) { o.app_user_agent = "x\x7F"; }, "", {}, {}, {},
         Kind::InvalidUserAgent, "relvio-sdk-vantor/0.2.9 x\x7F"},
        {"no platform at all",
         [](ClientOptions& o) {
             o.platform = NoPlatform{};
             o.platform_version.reset();
         },
         "https://svc.test/api/v1/public/k", "relvio-sdk-vantor/0.2.9", "<absent>", std::nullopt},
        {"no platform but a given version", [](ClientOptions& o) { o.platform = NoPlatform{}; },
         "https://svc.test/api/v1/public/k", "relvio-sdk-vantor/0.2.9", "<absent>", "10"},
        {"another platform", [](ClientOptions& o) { o.platform = Platform::Macos; }, "https://svc.test/api/v1/public/k",
         "relvio-sdk-vantor/0.2.9", "macos"},
        {"version sanitised", [](ClientOptions& o) { o.platform_version = "  10 \t Pro\n"; },
         "https://svc.test/api/v1/public/k", "relvio-sdk-vantor/0.2.9", "windows", "10 Pro"},
        {"version of only non-ASCII is none", [](ClientOptions& o) { o.platform_version = "\xE4\xB8\xAD\xE6\x96\x87"; },
         "https://svc.test/api/v1/public/k", "relvio-sdk-vantor/0.2.9", "windows", std::nullopt},
        {"version detected when unset", [](ClientOptions& o) { o.platform_version.reset(); },
         "https://svc.test/api/v1/public/k", "relvio-sdk-vantor/0.2.9", "windows", detected_platform_version()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions options = options_with();
        c.change(options);
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = relvio_http_client_new(options, transport);
        if (c.error) {
            ASSERT_FALSE(client.has_value());
            EXPECT_EQ(client.error().kind, *c.error);
            EXPECT_EQ(client.error().detail, c.detail);
            continue;
        }
        ASSERT_TRUE(client.has_value()) << relvio_error_text(client.error());
        ASSERT_TRUE((*client)->send_request("k", {}).has_value());
        ASSERT_EQ(transport->requests().size(), 1u);
        const HttpRequest sent = transport->requests().front();
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(header_or_absent(sent.headers, "User-Agent"), c.user_agent);
        EXPECT_EQ(header_or_absent(sent.headers, "Accept"), "application/json");
        EXPECT_EQ(header_or_absent(sent.headers, "x-relvio-platform"), c.platform);
        EXPECT_EQ(header_or_absent(sent.headers, "x-relvio-platform-version"), c.platform_version.value_or("<absent>"));
    }
}

TEST(RelvioClientConstruction, DefaultsAndGivenLimits) {
    auto plain = relvio_http_client_new(options_with(), std::make_shared<ScriptedTransport>());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ((*plain)->max_retries(), 2u);
    EXPECT_EQ((*plain)->timeout(), 15s);
    EXPECT_EQ((*plain)->current_token(), "");
    EXPECT_EQ((*plain)->require_project_key().value_or(""), "oskvell-veilmark");
    EXPECT_EQ((*plain)->analytics_state(), nullptr);

    ClientOptions options = options_with();
    options.max_retries = 0;
    options.timeout = 10s;
    options.connect_timeout = 3s;
    options.project_key.reset();
    options.token = "t0k";
    auto given = relvio_http_client_new(options, std::make_shared<ScriptedTransport>());
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ((*given)->max_retries(), 0u);
    EXPECT_EQ((*given)->current_token(), "t0k");
    ASSERT_FALSE((*given)->require_project_key().has_value());
    EXPECT_EQ((*given)->require_project_key().error().kind, Kind::MissingProjectKey);
    (*given)->set_project_key("other");
    EXPECT_EQ((*given)->current_project_key(), "other");

    const HttpRequest sent = first_request(options);
    EXPECT_EQ(sent.timeout, 10s);
    EXPECT_EQ(sent.connect_timeout, 3s);
}

TEST(RelvioClientConstruction, DefaultHeadersAreKeptButAcceptAndUserAgentAreTheClients) {
    ClientOptions options = options_with();
    options.default_headers = {{"accept", "text/html"}, {"X-Extra", "1"}, {"user-agent", "someone"}};
    const HttpRequest sent = first_request(options);
    const HttpHeaders expected = {{"X-Extra", "1"},
                                  {"Accept", "application/json"},
                                  {"User-Agent", "relvio-sdk-vantor/0.2.9"},
                                  {"x-relvio-platform", "windows"},
                                  {"x-relvio-platform-version", "10"}};
    EXPECT_EQ(sent.headers, expected);
}

TEST(RelvioClientValues, PlatformVersionOfTheSystemVersion) {
    const struct {
        OsVersion os;
        std::string expected;
    } cases[] = {
        {{10, 0, 22000}, "11"}, {{10, 0, 22631}, "11"}, {{10, 0, 21999}, "10"}, {{6, 3, 9600}, "8.1"},
        {{6, 2, 9200}, "8"},    {{6, 1, 7601}, "7"},    {{6, 0, 6002}, "6.0.6002"}, {{5, 1, 2600}, "5.1.2600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform_version_for(c.os), c.expected) << c.os.major << "." << c.os.minor << "." << c.os.build;
    }
}

TEST(RelvioClientValues, SanitizeHeaderValue) {
    const std::string forty(40, 'x');
    const std::string cut_at_space = std::string(31, 'a') + " bbbb";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {forty, std::string(32, 'x')},
        {"  two\twords  ", "two words"},
        {cut_at_space, std::string(31, 'a')},
        {"\xE4\xB8\xAD\xE6\x96\x87", ""},
        {"   ", ""},
        {"", ""},
        {"a\x01" "b\x7F" "c", "a b c"},
        {"10.0 \xC3\xA9 x", "10.0 x"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_header_value(c.in), c.out) << c.in;
}

TEST(RelvioClientValues, ProjectKeyIsPercentEncodedByteByByte) {
    EXPECT_EQ(percent_encode_key("oskvell-veilmark"), "oskvell%2Dveilmark");
    EXPECT_EQ(percent_encode_key("AZaz09"), "AZaz09");
    EXPECT_EQ(percent_encode_key("a b/\xC3\xA9_.~"), "a%20b%2F%C3%A9%5F%2E%7E");
    EXPECT_EQ(percent_encode_key(""), "");
}

TEST(RelvioClientValues, RetryDelayDoublesFrom300Milliseconds) {
    EXPECT_EQ(relvio_retry_delay(1), 300ms);
    EXPECT_EQ(relvio_retry_delay(2), 600ms);
    EXPECT_EQ(relvio_retry_delay(3), 1200ms);
    EXPECT_EQ(relvio_retry_delay(5), 4800ms);
    // Far attempts stay finite and positive.
    EXPECT_GT(relvio_retry_delay(4'000'000'000u), 0ms);
    EXPECT_GE(relvio_retry_delay(4'000'000'000u), relvio_retry_delay(20));
}

TEST(RelvioRequest, UrlQueryHeadersAndBodyOfAnAttempt) {
    ServiceRequest get;
    get.path_suffix = "/announcements";
    get.query = {{"locale", "zh-CN"}, {"version", std::nullopt}, {"q", "a b&c=d/\xC3\xA9*~"}};
    HttpRequest sent = first_request(options_with(), get);
    EXPECT_EQ(sent.method, HttpMethod::Get);
    EXPECT_EQ(sent.url,
              "https://svc.test/api/v1/public/oskvell%2Dveilmark/announcements?locale=zh-CN&q=a+b%26c%3Dd%2F%C3%A9*%7E");
    EXPECT_FALSE(sent.body.has_value());
    EXPECT_EQ(header_or_absent(sent.headers, "Content-Type"), "<absent>");
    EXPECT_EQ(header_or_absent(sent.headers, "Authorization"), "<absent>");

    ServiceRequest only_empty;
    only_empty.query = {{"version", std::nullopt}};
    EXPECT_EQ(first_request(options_with(), only_empty).url, "https://svc.test/api/v1/public/oskvell%2Dveilmark");

    ServiceRequest post;
    post.method = HttpMethod::Post;
    post.path_suffix = "/events";
    json::Value body = json::make_object();
    body.add("b", 1);
    body.add("a", json::Array{true, nullptr, "\xE4\xB8\xAD"});
    post.body = body;
    sent = first_request(options_with(), post);
    EXPECT_EQ(sent.method, HttpMethod::Post);
    EXPECT_EQ(sent.url, "https://svc.test/api/v1/public/oskvell%2Dveilmark/events");
    EXPECT_EQ(sent.body.value_or(""), "{\"b\":1,\"a\":[true,null,\"\xE4\xB8\xAD\"]}");
    EXPECT_EQ(header_or_absent(sent.headers, "Content-Type"), "application/json");

    ClientOptions own_type = options_with();
    own_type.default_headers = {{"content-type", "application/x-test"}};
    sent = first_request(own_type, post);
    EXPECT_EQ(header_or_absent(sent.headers, "Content-Type"), "application/x-test");
}

TEST(RelvioRequest, CredentialsAreAskedForOnlyWhenNeeded) {
    ServiceRequest request;
    request.needs_credentials = true;

    auto transport = std::make_shared<ScriptedTransport>();
    auto client = relvio_http_client_new(options_with(), transport);
    ASSERT_TRUE(client.has_value());
    auto result = (*client)->send_request("k", request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::MissingToken);
    EXPECT_TRUE(transport->requests().empty());

    ClientOptions with_token = options_with();
    with_token.token = "t0k";
    EXPECT_EQ(header_or_absent(first_request(with_token, request).headers, "Authorization"), "Bearer t0k");
}

TEST(RelvioRequest, RetriesFollowTheMethodAndTheOutcome) {
    struct Case {
        std::string name;
        HttpMethod method;
        std::optional<std::uint32_t> max_retries;
        std::vector<Outcome> outcomes;
        std::size_t attempts;
        std::vector<std::chrono::milliseconds> pauses;
        std::optional<Kind> error;  // none: success
        std::uint16_t status = 0;
    };
    const auto get = HttpMethod::Get;
    const auto post = HttpMethod::Post;
    const std::vector<Case> cases = {
        {"GET 503 503 200", get, {}, {reply(503), reply(503), reply(200, "{}")}, 3, {300ms, 600ms}, {}},
        {"GET 503 three times", get, {}, {reply(503), reply(503), reply(503)}, 3, {300ms, 600ms}, Kind::Http, 503},
        {"GET 502 504 200", get, {}, {reply(502), reply(504), reply(200)}, 3, {300ms, 600ms}, {}},
        {"HEAD 503 200", HttpMethod::Head, {}, {reply(503), reply(200)}, 2, {300ms}, {}},
        {"POST 503", post, {}, {reply(503), reply(200)}, 1, {}, Kind::Http, 503},
        {"POST time-out", post, {}, {failed(Failure::TimedOut), reply(200)}, 1, {}, Kind::Request},
        {"POST refused", post, {}, {failed(Failure::ConnectFailed), reply(200)}, 1, {}, Kind::Request},
        {"GET refused three times", get, {},
         {failed(Failure::ConnectFailed), failed(Failure::ConnectFailed), failed(Failure::ConnectFailed)}, 3,
         {300ms, 600ms}, Kind::Request},
        {"GET refused, no retries", get, 0u, {failed(Failure::ConnectFailed), reply(200)}, 1, {}, Kind::Request},
        {"GET 503, no retries", get, 0u, {reply(503), reply(200)}, 1, {}, Kind::Http, 503},
        {"GET time-out then 200", get, {}, {failed(Failure::TimedOut), reply(200)}, 2, {300ms}, {}},
        {"GET closed after sending", get, {}, {failed(Failure::ClosedAfterSend), reply(200)}, 1, {}, Kind::Request},
        {"GET other failure", get, {}, {failed(Failure::Other), reply(200)}, 1, {}, Kind::Request},
        {"GET time-out in the body", get, {}, {failed(Failure::TimedOut, true), reply(200)}, 1, {}, Kind::Request},
        {"GET 404", get, {}, {reply(404), reply(200)}, 1, {}, Kind::Http, 404},
        {"GET 500", get, {}, {reply(500), reply(200)}, 1, {}, Kind::Http, 500},
        {"last failure is reported", get, {}, {reply(503), failed(Failure::TimedOut), failed(Failure::ConnectFailed)},
         3, {300ms, 600ms}, Kind::Request},
        {"GET four retries", get, 4u,
         {failed(Failure::TimedOut), failed(Failure::TimedOut), failed(Failure::TimedOut), failed(Failure::TimedOut),
          reply(503)},
         5, {300ms, 600ms, 1200ms, 2400ms}, Kind::Http, 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions options = options_with();
        options.max_retries = c.max_retries;
        auto transport = std::make_shared<ScriptedTransport>(c.outcomes);
        auto client = relvio_http_client_new(options, transport);
        ASSERT_TRUE(client.has_value());
        ServiceRequest request;
        request.method = c.method;
        auto result = (*client)->send_request("k", request);
        EXPECT_EQ(transport->requests().size(), c.attempts);
        EXPECT_EQ(transport->pauses(), c.pauses);
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << relvio_error_text(result.error());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, *c.error);
        EXPECT_EQ(result.error().status, c.status);
        if (c.error == Kind::Request) {
            EXPECT_EQ(relvio_error_text(result.error()), "请求未能完成：scripted failure");
        }
    }
}

TEST(RelvioRequest, SystemErrorCodesDecideTheRetry) {
    // The codes WinHTTP reports, and the raw Winsock codes that come through
    // in its place on some systems.
    const struct {
        std::uint32_t code;
        const char* meaning;
        Failure kind;
        bool retried;
    } cases[] = {
        {12002, "WinHTTP time-out", Failure::TimedOut, true},
        {10060, "WSAETIMEDOUT", Failure::TimedOut, true},
        {12029, "cannot connect", Failure::ConnectFailed, true},
        {12007, "name not resolved", Failure::ConnectFailed, true},
        {10061, "WSAECONNREFUSED", Failure::ConnectFailed, true},
        {12030, "connection aborted", Failure::ClosedAfterSend, false},
        {10054, "WSAECONNRESET", Failure::ClosedAfterSend, false},
        {12152, "invalid server response", Failure::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.meaning);
        const Failure kind = failure_kind_for_code(c.code);
        EXPECT_EQ(kind, c.kind);
        for (const HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
            auto transport = std::make_shared<ScriptedTransport>(
                std::vector<Outcome>{failed(kind), failed(kind), failed(kind), reply(200)});
            auto client = relvio_http_client_new(options_with(), transport);
            ASSERT_TRUE(client.has_value());
            ServiceRequest request;
            request.method = method;
            auto result = (*client)->send_request("k", request);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, Kind::Request);
            const std::size_t attempts = method == HttpMethod::Get && c.retried ? 3 : 1;
            EXPECT_EQ(transport->requests().size(), attempts) << http_method_name(method);
        }
        // Once the reply's head has come, nothing is tried again.
        EXPECT_FALSE(retried_after(TransportFailure{kind, "", true}));
    }
}

TEST(RelvioErrors, NoAddressInATextKeepsItsUserInformation) {
    const std::pair<std::string, std::string> texts[] = {
        {"error sending request for url (http://user:pw@127.0.0.1:9/api/v1/public/k): refused",
         "error sending request for url (http://127.0.0.1:9/api/v1/public/k): refused"},
        {"https://a:b@h.test https://h.test http://c@[::1]:8/x?y=z@w", "https://h.test https://h.test http://[::1]:8/x?y=z@w"},
        {"http://me%40x:p%3Aw@h.test:80", "http://h.test:80"},
        {"http://a@b@h.test/p", "http://h.test/p"},
        {"no address: a@b, c://", "no address: a@b, c://"},
        {"x://@h", "x://h"},
        // User information may hold these unescaped.
        {"(http://svc;x:s3;cret@127.0.0.1:9/x): refused", "(http://127.0.0.1:9/x): refused"},
        {"http://svc,x:s3,cret@h.test", "http://h.test"},
        {"url (http://svc:s3(cret)@h.test/p)", "url (http://h.test/p)"},
        {"'http://svc:it's@h.test?q'", "'http://h.test?q'"},
        {"http://a;b,c(d'e:f@[::1]:8#f", "http://[::1]:8#f"},
    };
    for (const auto& [text, shown] : texts) EXPECT_EQ(without_userinfo(text), shown) << text;

    // A transport failure naming the service's address with credentials in it.
    auto transport = std::make_shared<ScriptedTransport>(std::vector<Outcome>{std::unexpected(TransportFailure{
        Failure::Other, "error sending request for url (http://svc:s3cret@127.0.0.1:9/x): refused", false})});
    auto client = relvio_http_client_new(options_with("http://svc:s3cret@127.0.0.1:9"), transport);
    ASSERT_TRUE(client.has_value()) << relvio_error_text(client.error());
    auto result = (*client)->send_request("k", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(relvio_error_text(result.error()),
              "请求未能完成：error sending request for url (http://127.0.0.1:9/x): refused");

    // A base URL that is refused is shown without them too.
    auto refused = relvio_http_client_new(options_with(" ftp://svc:s3cret@h.test/x "), transport);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(relvio_error_text(refused.error()), "base_url 不合法： ftp://h.test/x ");
    const std::pair<std::string, std::string> refused_bases[] = {
        {"svc:s3cret@127.0.0.1:18799", "base_url 不合法：127.0.0.1:18799"},
        {"svc:s3(cr;et@127.0.0.1:18799/api", "base_url 不合法：127.0.0.1:18799/api"},
        {"ftp://svc:s'3,cret@h.test", "base_url 不合法：ftp://h.test"},
    };
    for (const auto& [base, text] : refused_bases) {
        auto refused_base = relvio_http_client_new(options_with(base), transport);
        ASSERT_FALSE(refused_base.has_value()) << base;
        EXPECT_EQ(relvio_error_text(refused_base.error()), text) << base;
    }
}

TEST(RelvioRequest, RepliesAreJudgedByStatusAndBody) {
    json::Value object = json::make_object();
    object.add("a", 1);
    struct Case {
        std::string name;
        std::uint16_t status;
        std::string body;
        std::optional<json::Value> value;  // success
        std::string error_text = {};       // failure
        bool kept_body = false;
    };
    const std::vector<Case> cases = {
        {"200 empty", 200, "", json::Value()},
        {"204 empty", 204, "", json::Value()},
        {"200 object with white space", 200, " \n{\"a\":1}\r\n\t", object},
        {"200 trailing text", 200, "{\"a\":1} x", std::nullopt, "响应解析失败：", false},
        {"200 not JSON", 200, "<html>", std::nullopt, "响应解析失败：", false},
        {"400 message array", 400, R"({"message":["a","b"]})", std::nullopt, "[400] a; b", true},
        {"400 message array with a number", 400, R"({"message":["a",1]})", std::nullopt, "[400] a; 1", true},
        {"400 empty message array", 400, R"({"message":[]})", std::nullopt, "[400] 请求失败，HTTP 400", true},
        {"400 not JSON", 400, "Bad Request", std::nullopt, "[400] 请求失败，HTTP 400", false},
        {"422 message text", 422, R"({"message":"标题不能为空","code":7})", std::nullopt, "[422] 标题不能为空", true},
        {"301 is a failure", 301, "", std::nullopt, "[301] 请求失败，HTTP 301", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<ScriptedTransport>(std::vector<Outcome>{reply(c.status, c.body)});
        auto client = relvio_http_client_new(options_with(), transport);
        ASSERT_TRUE(client.has_value());
        auto result = (*client)->send_request("k", {});
        if (c.value) {
            ASSERT_TRUE(result.has_value()) << relvio_error_text(result.error());
            EXPECT_EQ(json::write_compact(*result), json::write_compact(*c.value));
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(relvio_error_text(result.error()).starts_with(c.error_text)) << relvio_error_text(result.error());
        if (c.error_text.starts_with("[")) {
            EXPECT_EQ(relvio_error_text(result.error()), c.error_text);
            EXPECT_EQ(result.error().status, c.status);
            EXPECT_EQ(result.error().body.has_value(), c.kept_body);
        } else {
            EXPECT_EQ(result.error().kind, Kind::Decode);
            EXPECT_GT(result.error().detail.size(), 0u);
        }
    }
}

TEST(RelvioRequest, DecodeReplyTurnsAReaderFailureIntoDecode) {
    const auto read_text = [](const json::Value& value) { return json::read_string(value); };
    EXPECT_EQ(decode_reply<std::string>(json::Value("x"), read_text).value_or(""), "x");
    auto failed_read = decode_reply<std::string>(json::Value(), read_text);
    ASSERT_FALSE(failed_read.has_value());
    EXPECT_EQ(failed_read.error().kind, Kind::Decode);
    EXPECT_EQ(relvio_error_text(failed_read.error()), "响应解析失败：invalid type: null, expected a string");
}

TEST(RelvioErrors, MessageOfAnErrorBody) {
    const struct {
        std::optional<std::string> body;  // none: no value at all
        std::optional<std::string> message;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"5", std::nullopt},
        {R"(["message"])", std::nullopt},
        {"{}", std::nullopt},
        {R"({"message":"x"})", "x"},
        {R"({"message":""})", ""},
        {R"({"message":[{"a":1},42,"s",null]})", R"({"a":1}; 42; s; null)"},
        {R"({"message":[]})", std::nullopt},
        {R"({"message":null})", std::nullopt},
        {R"({"message":{"a":1}})", std::nullopt},
        {R"({"message":true})", std::nullopt},
        {R"({"message":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.value_or("<none>"));
        std::optional<json::Value> value;
        if (c.body) value = json::parse(*c.body).value();
        EXPECT_EQ(relvio_error_message(value ? &*value : nullptr), c.message);
    }
}

TEST(RelvioErrors, TextsOfEveryKind) {
    const struct {
        RelvioError error;
        std::string text;
    } cases[] = {
        {RelvioError::http(503, "维护中", std::nullopt), "[503] 维护中"},
        {RelvioError::request("refused"), "请求未能完成：refused"},
        {RelvioError::decode("eof"), "响应解析失败：eof"},
        {RelvioError::of(Kind::Encode, "nan"), "请求体序列化失败：nan"},
        {RelvioError::of(Kind::InvalidBaseUrl, " ftp://x "), "base_url 不合法： ftp://x "},
        {RelvioError::of(Kind::InvalidUserAgent, "a\x01"), "User-Agent 不合法：a\x01"},
        {RelvioError::of(Kind::MissingToken), "缺少凭据：请先设置 token"},
        {RelvioError::of(Kind::MissingProjectKey), "未设置 project_key：请在创建客户端时传入，或调用 set_project_key()"},
        {RelvioError::of(Kind::ContactRequired), "转发到 GitHub Issue 需要联系方式：请先填写 contact"},
        {RelvioError::of(Kind::NoDistinctId), "没有可用的匿名标识：事件采集未启用或已退出。可显式传入 distinct_id"},
    };
    for (const auto& c : cases) EXPECT_EQ(relvio_error_text(c.error), c.text);
}

}  // namespace
}  // namespace veilmark::update_client
