// The small HTTP transport the client sends its requests through: the real
// one speaks WinHTTP; tests put a scripted one in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/proxy_environment.hpp"

namespace veilmark::update_client {

enum class HttpMethod { Get, Head, Post };

// The largest reply body a transport takes in; the service's replies are
// far smaller. A larger one fails the request (not retried): at once when
// its Content-Length says so, else when the bytes read pass it.
inline constexpr std::size_t kMaxReplyBytes = 2 * 1024 * 1024;

std::string_view http_method_name(HttpMethod method);  // "GET", "HEAD", "POST"

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;  // absolute http:// or https:// URL, query included
    HttpHeaders headers;
    std::optional<std::string> body;
    // One limit for the whole exchange, from connecting to the last body byte.
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
};

struct HttpResponse {
    std::uint16_t status = 0;
    HttpHeaders headers;
    std::string body;
};

struct TransportFailure {
    enum class Kind {
        TimedOut,         // the time limit ran out
        ConnectFailed,    // no connection: refused, unreachable, name not resolved
        ClosedAfterSend,  // the peer closed the connection after the request went out
        ReplyTooLarge,    // the reply's body is longer than kMaxReplyBytes
        Other,
    };
    Kind kind = Kind::Other;
    std::string description;     // never holds a proxy's credentials
    bool head_received = false;  // the failure came while reading the body
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends one request and reads the whole reply (at most kMaxReplyBytes
    // of body). Redirects are not followed: a 3xx reply is the reply. Safe
    // to call from several threads at once.
    virtual std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) = 0;
    // Waits between two attempts of a request; tests record instead.
    virtual void pause(std::chrono::milliseconds delay);
};

// Settings of the system transport, fixed when the client is built.
struct TransportSettings {
    ProxyEnvironment proxies;  // when none is set, the system's proxy settings
};

// The transport of this build (WinHTTP on Windows; on other systems one that
// fails every request). Its error is the description of why it cannot start.
std::expected<std::shared_ptr<HttpTransport>, std::string> make_system_transport(const TransportSettings& settings);

}  // namespace veilmark::update_client
