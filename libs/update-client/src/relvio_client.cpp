/*
 * Builds the update-service client from its options and gives locked access to the client's
 * changeable settings. build_client checks the base address, adds Accept and a composed User-Agent
 * to the caller's default headers, and picks the platform and its version. It then obtains a
 * transport from a supplied factory and passes the fixed settings and the changeable values to the
 * RelvioClient constructor. Each changeable value has its own lock: getters copy it under a shared
 * lock through read_locked, and the setters replace it under a unique lock. The two
 * relvio_http_client_new overloads differ only in their transport factory: one makes a system
 * transport with proxies read from the environment, and the other wraps a transport given by the
 * caller.
 */
#include "veilmark/update_client/relvio_client.hpp"

#include <functional>
#include <mutex>
#include <utility>

#include "veilmark/common/config_words.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/service_url.hpp"

namespace veilmark::update_client {

namespace {

// The returned copy is built before the guard is destroyed, so a reader never copies a value while
// a writer holds the unique lock.
template <class T>
T read_locked(std::shared_mutex& lock, const T& value) {
    std::shared_lock guard(lock);
    return value;
}

// A full user_agent option replaces the package's own agent. Otherwise the trimmed app agent is
// appended after one space, so app " Foo/1 " gives "<package agent> Foo/1", and a blank app agent
// adds nothing. Both ways are checked as a header value, and a refused agent becomes
// InvalidUserAgent carrying the text.
std::expected<std::string, RelvioError> compose_user_agent(const ClientOptions& options) {
    std::string user_agent;
    if (options.user_agent) {
        user_agent = *options.user_agent;
    } else {
        user_agent = package_user_agent();
        if (options.app_user_agent) {
            const std::string_view app = trim_white_space(*options.app_user_agent);
            if (!app.empty()) {
                user_agent += ' ';
                user_agent.append(app);
            }
        }
    }
    if (!is_valid_header_value(user_agent)) {
        return std::unexpected(RelvioError::of(RelvioError::Kind::InvalidUserAgent, user_agent));
    }
    return user_agent;
}

// NoPlatform means no platform header is sent, and an explicit Platform is kept. Any other
// alternative of the choice falls back to Windows.
std::optional<Platform> chosen_platform(const PlatformChoice& choice) {
    if (std::holds_alternative<NoPlatform>(choice)) return std::nullopt;
    if (const Platform* given = std::get_if<Platform>(&choice)) return *given;
    return Platform::Windows;
}

// An explicit version wins, even with NoPlatform. Otherwise the version is read from the operating
// system, unless the choice is NoPlatform. A version that sanitizes to nothing is dropped rather
// than sent as an empty header.
std::optional<std::string> chosen_platform_version(const ClientOptions& options) {
    std::optional<std::string> version = options.platform_version;
    if (!version && !std::holds_alternative<NoPlatform>(options.platform)) {
        if (const std::optional<OsVersion> os = read_os_version()) version = platform_version_for(*os);
    }
    if (!version) return std::nullopt;
    std::string clean = sanitize_header_value(*version);
    if (clean.empty()) return std::nullopt;
    return clean;
}

// The base address is checked first, then the User-Agent, and the transport factory is called
// last, so a refused address or agent fails before any transport is made. A factory failure text
// becomes a Request error. Absent timeout and retry counts take their defaults, and an absent
// token becomes an empty string, which the request code treats as missing credentials.
std::expected<std::shared_ptr<RelvioClient>, RelvioError> build_client(
    ClientOptions options, const std::function<std::expected<std::shared_ptr<HttpTransport>, std::string>()>& transport) {
    auto base_url = accept_base_url(options.base_url);
    if (!base_url) return std::unexpected(std::move(base_url.error()));

    HttpHeaders headers = std::move(options.default_headers);
    set_header(headers, "Accept", "application/json");
    auto user_agent = compose_user_agent(options);
    if (!user_agent) return std::unexpected(std::move(user_agent.error()));
    set_header(headers, "User-Agent", std::move(*user_agent));

    const std::optional<Platform> platform = chosen_platform(options.platform);
    std::optional<std::string> platform_version = chosen_platform_version(options);

    // This runs the factory, which for the first overload reads the proxy environment and makes
    // the system transport.
    auto http = transport();
    if (!http) return std::unexpected(RelvioError::request(std::move(http.error())));

    RelvioClient::Fixed fixed{
        .base_url = std::move(*base_url),
        .default_headers = std::move(headers),
        .timeout = options.timeout.value_or(kDefaultTimeout),
        .connect_timeout = options.connect_timeout,
        .max_retries = options.max_retries.value_or(kDefaultMaxRetries),
        .analytics = std::move(options.analytics),
        .transport = std::move(*http),
    };
    return std::make_shared<RelvioClient>(std::move(fixed), std::move(options.project_key),
                                          std::move(options.token).value_or(std::string()),
                                          std::move(platform_version), platform);
}

}  // namespace

RelvioClient::RelvioClient(Fixed fixed, std::optional<std::string> project_key, std::string token,
                           std::optional<std::string> platform_version, std::optional<Platform> platform)
    : fixed_(std::move(fixed)),
      project_key_(std::move(project_key)),
      token_(std::move(token)),
      platform_version_(std::move(platform_version)),
      platform_(platform) {}

std::optional<std::string> RelvioClient::current_project_key() const { return read_locked(project_key_lock_, project_key_); }

// Only an absent key becomes MissingProjectKey; an empty string is passed on as a key.
std::expected<std::string, RelvioError> RelvioClient::require_project_key() const {
    std::optional<std::string> key = current_project_key();
    if (!key) return std::unexpected(RelvioError::of(RelvioError::Kind::MissingProjectKey));
    return std::move(*key);
}

// The unique lock keeps readers of current_project_key out while the key is replaced.
void RelvioClient::set_project_key(std::string key) {
    std::unique_lock guard(project_key_lock_);
    project_key_ = std::move(key);
}

std::string RelvioClient::current_token() const { return read_locked(token_lock_, token_); }

std::optional<std::string> RelvioClient::current_platform_version() const {
    return read_locked(platform_version_lock_, platform_version_);
}

std::optional<Platform> RelvioClient::current_platform() const { return read_locked(platform_lock_, platform_); }

std::shared_ptr<AnalyticsState> RelvioClient::analytics_state() const {
    return read_locked(analytics_state_lock_, analytics_state_);
}

// The shared pointer is swapped under its own lock; holders of an earlier pointer keep their
// object.
void RelvioClient::set_analytics_state(std::shared_ptr<AnalyticsState> state) {
    std::unique_lock guard(analytics_state_lock_);
    analytics_state_ = std::move(state);
}

// A failure to read the proxy variables reaches build_client as text and comes back as a Request
// error.
std::expected<std::shared_ptr<RelvioClient>, RelvioError> relvio_http_client_new(ClientOptions options) {
    return build_client(std::move(options), []() -> std::expected<std::shared_ptr<HttpTransport>, std::string> {
        auto proxies = read_proxy_environment(process_environment);
        if (!proxies) return std::unexpected(std::move(proxies.error()));
        return make_system_transport(TransportSettings{.proxies = std::move(*proxies)});
    });
}

// Capturing by reference holds because build_client calls the factory before this function
// returns. A null transport is refused with "no transport".
std::expected<std::shared_ptr<RelvioClient>, RelvioError> relvio_http_client_new(ClientOptions options,
                                                                                  std::shared_ptr<HttpTransport> transport) {
    return build_client(std::move(options), [&]() -> std::expected<std::shared_ptr<HttpTransport>, std::string> {
        if (!transport) return std::unexpected(std::string("no transport"));
        return transport;
    });
}

}  // namespace veilmark::update_client
