// The one request routine of the update-service client.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/service_url.hpp"
#include "veilmark/update_client/transport_outcomes.hpp"

namespace veilmark::update_client {

namespace {

// The wait after the first failed attempt; each further failed attempt doubles it.
constexpr std::chrono::milliseconds kFirstRetryDelay{300};
// 300 ms shifted this far is already more than a day; later attempts wait as long.
constexpr std::uint32_t kLargestShift = 20;

// The body is kept only when it parses as JSON. The service's message is preferred; otherwise the
// text is a fixed phrase with the status, such as the one ending "HTTP 500".
RelvioError judge_failed_status(const HttpResponse& response) {
    std::optional<json::Value> body;
    if (auto parsed = json::parse(response.body)) body = std::move(*parsed);
    std::string message = relvio_error_message(body ? &*body : nullptr)
                              .value_or("请求失败，HTTP " + std::to_string(response.status));
    return RelvioError::http(response.status, std::move(message), std::move(body));
}

// An empty success body reads as a default json::Value rather than a decode error; any other body
// that fails to parse is a Decode error.
std::expected<json::Value, RelvioError> read_success_body(const std::string& body) {
    if (body.empty()) return json::Value();
    auto parsed = json::parse(body);
    if (!parsed) return std::unexpected(RelvioError::decode(parsed.error().text()));
    return std::move(*parsed);
}

}  // namespace

// Attempt 1 waits 300 ms, attempt 2 waits 600 ms and attempt 3 waits 1200 ms; attempt 0 is treated
// like 1. The shift stops at 20, so attempt 25 and later wait 300 × 1048576 = 314572800 ms.
std::chrono::milliseconds relvio_retry_delay(std::uint32_t attempt) {
    const std::uint32_t shift = std::min(attempt == 0 ? 0u : attempt - 1, kLargestShift);
    return kFirstRetryDelay * (std::int64_t{1} << shift);
}

// The URL is the base, then "/public/", the encoded key and the path suffix. The query joins with
// '&' if the URL already has '?', and it adds nothing when every pair lacks a value. A platform
// version that fails the header check is left out, an empty token fails with MissingToken, and
// Content-Type is added only when the caller's headers lack one.
std::expected<HttpRequest, RelvioError> RelvioClient::build_request(
    const std::string& project_key, const ServiceRequest& request, const std::optional<Platform>& platform,
    const std::optional<std::string>& platform_version) const {
    HttpRequest out;
    out.method = request.method;
    out.url = fixed_.base_url + "/public/" + percent_encode_key(project_key) + request.path_suffix;
    if (const std::string query = query_string(request.query); !query.empty()) {
        out.url += out.url.find('?') == std::string::npos ? '?' : '&';
        out.url += query;
    }
    out.headers = fixed_.default_headers;
    if (platform) set_header(out.headers, "x-relvio-platform", std::string(platform_word(*platform)));
    if (platform_version && is_valid_header_value(*platform_version)) {
        set_header(out.headers, "x-relvio-platform-version", *platform_version);
    }
    if (request.needs_credentials) {
        const std::string token = current_token();
        if (token.empty()) return std::unexpected(RelvioError::of(RelvioError::Kind::MissingToken));
        set_header(out.headers, "Authorization", "Bearer " + token);
    }
    if (request.body) {
        out.body = json::write_compact(*request.body);
        if (find_header(out.headers, "Content-Type") == nullptr) {
            set_header(out.headers, "Content-Type", "application/json");
        }
    }
    out.timeout = fixed_.timeout;
    out.connect_timeout = fixed_.connect_timeout;
    return out;
}

// Only GET and HEAD are retried, and only after transport failures judged retryable or after 502,
// 503 or 504. With max_retries 2 there are three attempts, with waits of 300 ms and 600 ms between
// them. Whatever the last attempt gives is final: 2xx returns the body, and any other status
// becomes an Http error.
std::expected<json::Value, RelvioError> RelvioClient::send_request(const std::string& project_key,
                                                                   const ServiceRequest& request) const {
    // This checks before any attempt, so a request that needs credentials fails without a send
    // when the token is empty.
    if (request.needs_credentials && current_token().empty()) {
        return std::unexpected(RelvioError::of(RelvioError::Kind::MissingToken));
    }
    // Platform values are read once, so every attempt carries the same platform headers.
    const std::optional<Platform> platform = current_platform();
    const std::optional<std::string> platform_version = current_platform_version();

    const bool may_retry = request.method == HttpMethod::Get || request.method == HttpMethod::Head;
    // The sum is taken in 64 bits, so adding one to the retry count does not wrap.
    const std::uint64_t attempts = may_retry ? std::uint64_t{fixed_.max_retries} + 1 : 1;

    const auto wait_after = [&](std::uint64_t failed_attempt) {
        // The attempt number is clamped to 32 bits; relvio_retry_delay caps the wait anyway.
        const auto number = static_cast<std::uint32_t>(std::min<std::uint64_t>(failed_attempt, UINT32_MAX));
        fixed_.transport->pause(relvio_retry_delay(number));
    };

    for (std::uint64_t attempt = 1;; ++attempt) {
        // The request is rebuilt on each attempt, so the token is read again, and a token cleared
        // between attempts ends the loop with MissingToken.
        auto http_request = build_request(project_key, request, platform, platform_version);
        if (!http_request) return std::unexpected(std::move(http_request.error()));
        auto reply = fixed_.transport->send(*http_request);
        const bool attempts_left = attempt < attempts;
        if (!reply) {
            if (may_retry && attempts_left && retried_after(reply.error())) {
                wait_after(attempt);
                continue;
            }
            return std::unexpected(RelvioError::request(std::move(reply.error().description)));
        }
        if (may_retry && attempts_left && retried_after_status(reply->status)) {
            wait_after(attempt);
            continue;
        }
        if (reply->status >= 200 && reply->status <= 299) return read_success_body(reply->body);
        return std::unexpected(judge_failed_status(*reply));
    }
}

}  // namespace veilmark::update_client
