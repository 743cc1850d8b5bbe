// The checks every request to the page server passes before anything of it
// is read or run: the host and origin, the cookie exchange with its one-time
// token, the cookie itself and the bridge's header. Pure; the server hands
// in what the request carries.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::config {

inline constexpr std::string_view kAuthCookieName = "vm_auth";
inline constexpr std::string_view kBridgeHeader = "X-Veilmark-Bridge";
inline constexpr std::string_view kStreamHeader = "X-Veilmark-Stream";

// What a request carries that the checks look at. Absent headers are none.
struct RequestFacts {
    std::string method;
    std::string path;
    // The "t" query parameter, when the query has one.
    std::optional<std::string> token;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> sec_fetch_site;
    bool has_transfer_encoding = false;
    // Every Cookie header's text, joined with "; ".
    std::optional<std::string> cookie;
    std::optional<std::string> bridge_header;
};

enum class Route : std::uint8_t {
    Exchange,  // GET /?t=TOKEN: answer 303 to "/" with the cookie
    Asset,     // GET of a page file (the table decides whether it exists)
    Events,    // GET /api/events
    Call,      // POST /api/call
};

struct Verdict {
    // 0 when the request may go on to its route; otherwise the status to
    // answer with (the connection is then closed).
    int refuse_status = 0;
    Route route = Route::Asset;
    [[nodiscard]] bool allowed() const { return refuse_status == 0; }
};

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// The value of one cookie in a Cookie header; none when absent.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// Every value of a cookie in a Cookie header, in order: another server on
// 127.0.0.1 (cookies ignore ports) may have set one of the same name.
std::vector<std::string> cookie_values(std::string_view header, std::string_view name);

// Whether any presented value equals the secret; each is compared in
// constant time and all are compared.
bool any_equals_secret(const std::vector<std::string>& presented, std::string_view secret);

// "vm_auth=<secret>; Path=/; HttpOnly; SameSite=Strict"
std::string auth_cookie(std::string_view secret);

class Gate {
public:
    Gate(std::uint16_t port, std::string token, std::string secret);

    // Runs the checks in order: Host (421), Origin (403), Sec-Fetch-Site
    // (403), OPTIONS (403), Transfer-Encoding (400), then the route: the
    // exchange spends the token (a wrong or spent token is 403); every other
    // route needs the cookie (403) and /api/* also the bridge header (403);
    // a Cookie header with several vm_auth values passes when any of them
    // is ours; an unknown path is 404 and a known path with another method 405.
    Verdict check(const RequestFacts& request);

    [[nodiscard]] const std::string& secret() const { return secret_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::string host_;
    std::string origin_;
    std::string token_;
    std::string secret_;
    std::mutex mutex_;
    bool token_spent_ = false;
};

}  // namespace veilmark::config
