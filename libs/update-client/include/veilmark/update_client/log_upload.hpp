// Sending an error report (the page's error, its detail and the log of the
// current run) to the maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/client_source.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

// A report up to this many bytes goes unchanged.
inline constexpr std::size_t kLogUploadLimit = 4096;
// A longer one keeps at most this many bytes of its end...
inline constexpr std::size_t kLogUploadTail = 4050;
// ...behind this note.
inline constexpr std::string_view kLogCutPrefix = "…（日志过长，已截断前半部分）\n";

// The level every report is sent with.
inline constexpr std::uint8_t kLogUploadLevel = 3;

// The request body; members without a value are left out.
struct UploadLogInput {
    std::optional<std::uint8_t> level;
    std::optional<std::string> content;
    std::optional<json::Value> device_info;
    std::optional<json::Value> custom_data;
};

// The service's record of a stored log; only checked, then dropped.
struct LogItem {
    std::string id;
    std::int32_t level = 0;
    std::string content;
    std::optional<json::Value> device_info;
    std::optional<json::Value> custom_data;
    std::optional<std::string> ip;
    std::optional<std::string> user_agent;
    std::optional<std::string> country_code;
    std::optional<std::string> country_name;
    std::optional<std::string> region_name;
    std::optional<std::string> city;
    std::optional<Platform> platform;
    std::optional<std::string> platform_version;
    std::int64_t created_at = 0;
};

// The text as sent: unchanged up to the limit, else the note and the tail
// from the first character boundary at or after its last 4050 bytes.
std::string cut_log_for_upload(std::string_view content);

// Level 3, the cut text and the program facts with `os`.
UploadLogInput upload_log_input(std::string_view content, std::string os);

json::Value upload_log_body(const UploadLogInput& input);
// POST "/logs" with the body.
ServiceRequest upload_log_request(const UploadLogInput& input);
std::expected<LogItem, json::Error> decode_log_item(const json::Value& value);
std::expected<LogItem, RelvioError> upload_log(const RelvioClient& client, const UploadLogInput& input);

std::expected<void, RelvioError> relvio_upload_log(const ClientSource& client, const UploadLogInput& input);

}  // namespace veilmark::update_client
