// The client of the maker's update service: its construction from
// ClientOptions and the one request routine every service operation uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/http_transport.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

struct QueryPair {
    std::string name;
    std::optional<std::string> value;  // a pair without a value is left out
};

struct ServiceRequest {
    HttpMethod method = HttpMethod::Get;
    std::string path_suffix;        // "" for the project record, "/events", "/versions/check-update", ...
    std::vector<QueryPair> query;
    std::optional<json::Value> body;  // sent as compact JSON
    bool needs_credentials = false;
};

struct AnalyticsState;  // owned by the analytics queue; the client only holds the slot

class RelvioClient {
public:
    // Built by relvio_http_client_new; the constructor only stores checked values.
    struct Fixed {
        std::string base_url;
        HttpHeaders default_headers;
        std::chrono::milliseconds timeout = kDefaultTimeout;
        std::optional<std::chrono::milliseconds> connect_timeout;
        std::uint32_t max_retries = kDefaultMaxRetries;
        AnalyticsOptions analytics;
        std::shared_ptr<HttpTransport> transport;
    };
    RelvioClient(Fixed fixed, std::optional<std::string> project_key, std::string token,
                 std::optional<std::string> platform_version, std::optional<Platform> platform);

    std::optional<std::string> current_project_key() const;
    std::expected<std::string, RelvioError> require_project_key() const;
    void set_project_key(std::string key);
    std::string current_token() const;
    std::optional<std::string> current_platform_version() const;
    std::optional<Platform> current_platform() const;

    const std::string& base_url() const { return fixed_.base_url; }
    const HttpHeaders& default_headers() const { return fixed_.default_headers; }
    std::uint32_t max_retries() const { return fixed_.max_retries; }
    std::chrono::milliseconds timeout() const { return fixed_.timeout; }
    const AnalyticsOptions& analytics_options() const { return fixed_.analytics; }

    std::shared_ptr<AnalyticsState> analytics_state() const;  // empty until set
    void set_analytics_state(std::shared_ptr<AnalyticsState> state);

    // The one request routine (blocking; runs on a task thread). The 2xx body
    // parsed as JSON (an empty body reads as null; trailing non-space is
    // Decode), or the error. GET and HEAD are retried after time-outs,
    // connection failures and 502/503/504 replies; other methods go once.
    std::expected<json::Value, RelvioError> send_request(const std::string& project_key,
                                                         const ServiceRequest& request) const;

    // The request one attempt sends (URL with query, every header, body).
    std::expected<HttpRequest, RelvioError> build_request(const std::string& project_key,
                                                          const ServiceRequest& request,
                                                          const std::optional<Platform>& platform,
                                                          const std::optional<std::string>& platform_version) const;

private:
    Fixed fixed_;
    mutable std::shared_mutex project_key_lock_;
    std::optional<std::string> project_key_;
    mutable std::shared_mutex token_lock_;
    std::string token_;
    mutable std::shared_mutex platform_version_lock_;
    std::optional<std::string> platform_version_;
    mutable std::shared_mutex platform_lock_;
    std::optional<Platform> platform_;
    mutable std::shared_mutex analytics_state_lock_;
    std::shared_ptr<AnalyticsState> analytics_state_;
};

// Decodes a reply with a json_decode-style reader; a reader failure becomes
// Decode with the reader's text.
template <class T, class Read>
std::expected<T, RelvioError> decode_reply(const json::Value& reply, Read&& read) {
    auto result = read(reply);
    if (!result) return std::unexpected(RelvioError::decode(result.error().text()));
    return T(std::move(*result));
}

// Builds a client with the system transport.
std::expected<std::shared_ptr<RelvioClient>, RelvioError> relvio_http_client_new(ClientOptions options);
// Builds a client over the given transport (tests).
std::expected<std::shared_ptr<RelvioClient>, RelvioError> relvio_http_client_new(
    ClientOptions options, std::shared_ptr<HttpTransport> transport);

// The wait after the failed attempt number `attempt` (1 for the first):
// 300 ms shifted left by attempt - 1.
std::chrono::milliseconds relvio_retry_delay(std::uint32_t attempt);

// A header value cleaned for sending: only visible ASCII, single spaces,
// at most 32 characters, no trailing space.
std::string sanitize_header_value(std::string_view text);

// Every byte but A-Z, a-z and 0-9 as "%" and two upper-case hex digits.
std::string percent_encode_key(std::string_view key);

// Whether every byte is a tab, 0x20-0x7E or 0x80-0xFF.
bool is_valid_header_value(std::string_view text);

// The package's User-Agent token, "relvio-sdk-vantor/0.2.9".
std::string package_user_agent();

}  // namespace veilmark::update_client
