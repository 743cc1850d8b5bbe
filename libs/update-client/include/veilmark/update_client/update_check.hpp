// The update check: whether a newer version exists for this program, and
// the verdict in the shape the page shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/client_source.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

// The request body; members without a value are left out.
struct CheckUpdateInput {
    std::optional<std::string> current_version;
    std::optional<std::string> current_comparable_version;
    std::optional<bool> include_preview;
    std::optional<std::string> locale;
};

struct VersionDownloadLink {
    std::string url;
    std::optional<std::string> name;
    std::optional<std::string> platform;  // free text
};

struct VersionTranslation {
    std::string locale;
    std::optional<std::string> title;
    std::optional<std::string> content;
};

struct VersionItem {
    std::string id;
    std::string version;
    std::string comparable_version;
    std::optional<std::string> title;
    std::optional<std::string> content;
    std::optional<std::string> locale;
    std::optional<std::vector<VersionTranslation>> translations;
    std::optional<std::string> download_url;
    std::vector<VersionDownloadLink> download_links;
    bool forced = false;
    bool is_latest = false;
    bool is_preview = false;
    bool is_milestone = false;
    bool is_deprecated = false;
    std::optional<Platform> platform;
    std::vector<Platform> platforms;
    std::optional<json::Value> custom_data;  // an object when present
    std::int64_t published_at = 0;
    std::int64_t created_at = 0;
};

struct CheckUpdateMilestone {
    bool current = false;
    bool latest = false;
    bool target_is_milestone = false;
};

struct CheckUpdateResponse {
    bool should_update = false;
    bool required = false;
    std::vector<std::string> reason_codes;
    std::optional<std::string> current_version;
    std::string current_comparable_version;
    VersionItem latest_version;
    std::optional<VersionItem> latest_preview_version;
    std::optional<VersionItem> target_version;
    CheckUpdateMilestone milestone;
};

// The page's records.
struct DownloadLink {
    std::string url;
    std::optional<std::string> name;
    std::optional<std::string> platform;
};

struct Version {
    std::string id;
    std::string version;
    std::string comparable_version;
    std::optional<std::string> title;
    std::optional<std::string> content;
    std::optional<std::string> download_url;
    std::vector<DownloadLink> download_links;
    bool forced = false;
    bool is_latest = false;
    bool is_preview = false;
    bool is_milestone = false;
    bool is_deprecated = false;
    std::int64_t published_at = 0;
};

struct CheckUpdate {
    bool should_update = false;
    bool required = false;
    std::vector<std::string> reason_codes;
    std::optional<std::string> current_version;
    std::optional<Version> latest_version;
    std::optional<Version> target_version;
};

// This program's question: version 3.2.0 (also as the comparable version),
// preview versions as the page says, the chosen locale.
CheckUpdateInput check_update_input(bool include_preview, std::string locale);

json::Value check_update_body(const CheckUpdateInput& input);
// POST "/versions/check-update" with the body.
ServiceRequest check_update_request(const CheckUpdateInput& input);

std::expected<CheckUpdateResponse, json::Error> decode_check_update_response(const json::Value& value);

std::expected<CheckUpdateResponse, RelvioError> check_update(const RelvioClient& client,
                                                             const CheckUpdateInput& input);

Version version_from_item(const VersionItem& item);
CheckUpdate check_update_result(const CheckUpdateResponse& response);

// Every key always present, in declaration order, null for none.
json::Value version_to_json(const Version& version);
json::Value check_update_to_json(const CheckUpdate& result);

// The command's work: one request, no cache, every failure as an error.
std::expected<CheckUpdate, RelvioError> relvio_check_update(const ClientSource& client, bool include_preview,
                                                            std::string locale);

}  // namespace veilmark::update_client
