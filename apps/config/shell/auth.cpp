/*
 * Decides for each request whether it may proceed and on which route, from the facts the server
 * extracted. The cookie helpers split Cookie header text and compare every presented value with
 * the secret in time independent of content. Gate::check runs header checks first, then the route
 * checks. The one-time token is spent under a mutex, so among concurrent requests carrying the
 * right token only one reaches Exchange. Later requests authenticate with the cookie text that
 * auth_cookie builds.
 */
#include "shell/auth.hpp"

#include "shell/csp.hpp"

namespace veilmark::config {

// A length mismatch returns early, so timing can reveal only the length. Otherwise each byte
// pair's XOR is ORed into diff with no early exit: for "ab" against "ac", diff becomes 'b'^'c',
// nonzero, so the result is false.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_api_path(std::string_view path) { return path.starts_with("/api/"); }

}  // namespace

// Splits the header on ';', trims blanks, and keeps the value of every pair whose name matches
// exactly, case-sensitively; pairs without '=' are skipped. For "a=1; vm_auth=x ;vm_auth=y", the
// values of vm_auth are {"x", "y"}. An empty header gives none.
std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
    std::vector<std::string> values;
    while (!header.empty()) {
        std::size_t end = header.find(';');
        std::string_view pair = trim_blanks(header.substr(0, end));
        std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trim_blanks(pair.substr(0, equals)) == name)
            values.emplace_back(trim_blanks(pair.substr(equals + 1)));
        // The last pair has no ';' after it, so the loop ends here instead of removing a prefix.
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return values;
}

// With several values of the same name, only the first is returned.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    auto values = cookie_values(header, name);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

bool any_equals_secret(const std::vector<std::string>& presented, std::string_view secret) {
    bool matched = false;
    // The comparison sits before ||, so it runs for every value even after a match; with the
    // operands swapped, short-circuiting would skip the rest.
    for (const std::string& value : presented) matched = constant_time_equal(value, secret) || matched;
    return matched;
}

std::string auth_cookie(std::string_view secret) {
    return std::string(kAuthCookieName) + "=" + std::string(secret) + "; Path=/; HttpOnly; SameSite=Strict";
}

// host_ is the only Host value accepted, including the port, and origin_ is the only Origin value
// accepted.
Gate::Gate(std::uint16_t port, std::string token, std::string secret)
    : port_(port),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_(local_origin(port)),
      token_(std::move(token)),
      secret_(std::move(secret)) {}

Verdict Gate::check(const RequestFacts& request) {
    auto refuse = [](int status) { return Verdict{status, Route::Asset}; };
    // A missing Host is refused the same way as a wrong one; "localhost:<port>" does not equal
    // host_ and is therefore refused too.
    if (!request.host || *request.host != host_) return refuse(421);
    // An absent Origin passes; only a present, different one is refused.
    if (request.origin && *request.origin != origin_) return refuse(403);
    if (request.sec_fetch_site && *request.sec_fetch_site != "same-origin" && *request.sec_fetch_site != "none")
        return refuse(403);
    if (request.method == "OPTIONS") return refuse(403);
    if (request.has_transfer_encoding) return refuse(400);

    // Only GET "/" carrying a t parameter is the exchange. GET "/" without t falls through to the
    // cookie check and the asset route.
    if (request.method == "GET" && request.path == "/" && request.token) {
        std::lock_guard lock(mutex_);
        // The lock makes the test and the set one step. A wrong token leaves the flag unset, so
        // the right token still works afterwards; once spent, even the right token gets 403.
        if (token_spent_ || !constant_time_equal(*request.token, token_)) return refuse(403);
        token_spent_ = true;
        return Verdict{0, Route::Exchange};
    }

    std::vector<std::string> presented;
    if (request.cookie) presented = cookie_values(*request.cookie, kAuthCookieName);
    if (!any_equals_secret(presented, secret_)) return refuse(403);
    // The bridge header's value must be exactly "1"; any other value, or no header, is refused on
    // /api/ paths.
    if (is_api_path(request.path) && (!request.bridge_header || *request.bridge_header != "1")) return refuse(403);

    if (request.path == "/api/events") {
        return request.method == "GET" ? Verdict{0, Route::Events} : refuse(405);
    }
    if (request.path == "/api/call") {
        return request.method == "POST" ? Verdict{0, Route::Call} : refuse(405);
    }
    // Any other /api/ path is 404. Non-API paths take GET or HEAD, and whether the file exists is
    // left to the asset route.
    if (is_api_path(request.path)) return refuse(404);
    if (request.method != "GET" && request.method != "HEAD") return refuse(405);
    return Verdict{0, Route::Asset};
}

}  // namespace veilmark::config
