// What a client of the update service is built from.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veilmark::update_client {

// The version of this program as the update service sees it.
inline constexpr std::string_view kProgramVersion = "3.2.0";
// The client package's own version, part of every User-Agent.
inline constexpr std::string_view kPackageVersion = "0.2.9";

enum class Platform { Windows, Linux, Macos, Ios, Android, Web, Others };

// The lower-case word sent for a platform ("windows", ...).
std::string_view platform_word(Platform platform);

// The platform option: unset (std::monostate, meaning the running system),
// explicitly none (no platform header at all), or a given platform.
struct NoPlatform {
    friend bool operator==(NoPlatform, NoPlatform) = default;
};
using PlatformChoice = std::variant<std::monostate, NoPlatform, Platform>;

enum class AnalyticsStorage { File, Memory, None };

struct AnalyticsOptions {
    std::optional<std::filesystem::path> store_path;  // unset: derived by the store
    std::optional<std::string> store_key;             // unset: derived by the store
    std::chrono::milliseconds flush_interval{std::chrono::seconds(5)};
    std::chrono::milliseconds session_timeout{std::chrono::seconds(1800)};
    std::uint32_t flush_at = 20;  // brought into 1..50 where used
    std::uint32_t max_queue = 500;
    bool enabled = true;
    bool require_consent = false;
    AnalyticsStorage storage = AnalyticsStorage::File;
};

struct HttpHeader {
    std::string name;
    std::string value;
    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// Header names compare without regard to ASCII case.
const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name);
// Replaces every header of that name by one with this value (appended).
void set_header(HttpHeaders& headers, std::string name, std::string value);

struct ClientOptions {
    std::string base_url;                              // required
    std::optional<std::string> project_key;
    std::optional<std::string> token;
    std::optional<std::string> app_user_agent;         // appended to the package's User-Agent
    std::optional<std::string> user_agent;             // replaces the composed User-Agent
    PlatformChoice platform;                           // unset: windows
    std::optional<std::string> platform_version;       // unset: detected
    std::optional<std::uint32_t> max_retries;          // unset: 2
    std::optional<std::chrono::milliseconds> timeout;  // unset: 15 s, the whole request
    std::optional<std::chrono::milliseconds> connect_timeout;
    HttpHeaders default_headers;
    AnalyticsOptions analytics;
};

inline constexpr std::uint32_t kDefaultMaxRetries = 2;
inline constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(15)};

}  // namespace veilmark::update_client
