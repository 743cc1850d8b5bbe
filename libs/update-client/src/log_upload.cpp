/*
 * Builds, sends and decodes the log upload call. upload_log_input clips the log text and attaches
 * program facts, upload_log_body turns that input into a JSON object, and upload_log_request wraps
 * the object as a POST to the /logs suffix. upload_log sends the request with the project key and
 * decodes the reply into a LogItem. relvio_upload_log first builds a client from a source and
 * reports only success or the first error.
 */
#include "veilmark/update_client/log_upload.hpp"

#include <array>
#include <bitset>

#include "reply_fields.hpp"
#include "veilmark/update_client/program_facts.hpp"

namespace veilmark::update_client {

namespace {

using reply::Status;

// Each key's position is the index the decode switch below receives, so a new key must get a
// matching case at the same position; created_at, the last entry, is handled by the switch's
// default.
constexpr std::array<std::string_view, 14> kItemKeys = {
    "id",           "level",        "content",     "device_info", "custom_data", "ip",       "user_agent",
    "country_code", "country_name", "region_name", "city",        "platform",    "platform_version", "created_at",
};
// id, level, content, created_at
const std::bitset<14> kItemRequired = reply::required_fields<14>({0, 1, 2, 13});

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string cut_log_for_upload(std::string_view content) {
    // Logs within the limit are uploaded unchanged.
    if (content.size() <= kLogUploadLimit) return std::string(content);
    // Keeps the last kLogUploadTail bytes, then steps past continuation bytes so the kept text
    // never starts mid-character; if the cut lands on the second byte of a two-byte character,
    // start moves forward one byte.
    std::size_t start = content.size() - kLogUploadTail;
    while (start < content.size() && is_continuation_byte(content[start])) ++start;
    // The prefix marks the log as clipped, and the kept tail follows it.
    std::string out(kLogCutPrefix);
    out.append(content.substr(start));
    return out;
}

UploadLogInput upload_log_input(std::string_view content, std::string os) {
    UploadLogInput input;
    input.level = kLogUploadLevel;
    input.content = cut_log_for_upload(content);
    // device_info carries the program version and the given OS text; custom_data is left unset
    // here.
    input.device_info = program_facts(std::move(os));
    return input;
}

// Only fields that are set are written, so unset optionals are left out of the JSON rather than
// sent as null.
json::Value upload_log_body(const UploadLogInput& input) {
    json::Value body = json::make_object();
    if (input.level) body.add("level", *input.level);
    if (input.content) body.add("content", *input.content);
    if (input.device_info) body.add("device_info", *input.device_info);
    if (input.custom_data) body.add("custom_data", *input.custom_data);
    return body;
}

ServiceRequest upload_log_request(const UploadLogInput& input) {
    ServiceRequest request;
    request.method = HttpMethod::Post;
    request.path_suffix = "/logs";
    request.body = upload_log_body(input);
    return request;
}

std::expected<LogItem, json::Error> decode_log_item(const json::Value& value) {
    // Case i in the lambda decodes kItemKeys[i]; kItemRequired marks id, level, content and
    // created_at, the four fields read with reply::required.
    return reply::read_fields(value, "struct LogItem", kItemKeys, kItemRequired, LogItem{},
                              [](LogItem& item, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(item.id, v, json::read_string);
                                      case 1: return reply::required(item.level, v, reply::read_i32);
                                      case 2: return reply::required(item.content, v, json::read_string);
                                      case 3: return reply::optional(item.device_info, v, reply::read_any);
                                      case 4: return reply::optional(item.custom_data, v, reply::read_any);
                                      case 5: return reply::optional(item.ip, v, json::read_string);
                                      case 6: return reply::optional(item.user_agent, v, json::read_string);
                                      case 7: return reply::optional(item.country_code, v, json::read_string);
                                      case 8: return reply::optional(item.country_name, v, json::read_string);
                                      case 9: return reply::optional(item.region_name, v, json::read_string);
                                      case 10: return reply::optional(item.city, v, json::read_string);
                                      case 11: return reply::optional(item.platform, v, reply::read_platform);
                                      case 12: return reply::optional(item.platform_version, v, json::read_string);
                                      default: return reply::required(item.created_at, v, json::read_i64);
                                  }
                              });
}

// Fails before any request when the client has no project key; send errors pass through unchanged,
// and a successful reply is decoded into a LogItem.
std::expected<LogItem, RelvioError> upload_log(const RelvioClient& client, const UploadLogInput& input) {
    auto key = client.require_project_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto reply = client.send_request(*key, upload_log_request(input));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_reply<LogItem>(*reply, decode_log_item);
}

// The client source may fail to build a client, and its error is returned as is; the decoded
// LogItem is dropped, so callers learn only success or the error.
std::expected<void, RelvioError> relvio_upload_log(const ClientSource& client, const UploadLogInput& input) {
    auto built = client();
    if (!built) return std::unexpected(std::move(built.error()));
    auto stored = upload_log(**built, input);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return {};
}

}  // namespace veilmark::update_client
