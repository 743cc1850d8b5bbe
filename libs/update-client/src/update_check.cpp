/*
 * Asks the update service whether a newer version exists and turns the answer into the record the
 * page receives. relvio_check_update builds the input from the program's version and obtains a
 * client from the source. check_update then posts the body to "/versions/check-update" under the
 * project key and decodes the reply strictly through the key tables and required-field bitsets.
 * check_update_result keeps only the fields the page uses, and check_update_to_json writes them
 * with absent values as null.
 */
#include "veilmark/update_client/update_check.hpp"

#include <array>
#include <bitset>

#include "reply_fields.hpp"

namespace veilmark::update_client {

namespace {

using reply::Status;

// A key's position in each table is the index the matching decoder switches on; reordering a table
// means changing its switch and its required bits too.
constexpr std::array<std::string_view, 3> kDownloadLinkKeys = {"url", "name", "platform"};
constexpr std::array<std::string_view, 3> kTranslationKeys = {"locale", "title", "content"};
constexpr std::array<std::string_view, 3> kMilestoneKeys = {"current", "latest", "target_is_milestone"};

// The 19 positions here line up with the cases 0 to 18 of decode_version_item.
constexpr std::array<std::string_view, 19> kVersionKeys = {
    "id",        "version",      "comparable_version", "title",         "content",   "locale",
    "translations", "download_url", "download_links",  "forced",        "is_latest", "is_preview",
    "is_milestone", "is_deprecated", "platform",       "platforms",     "custom_data", "published_at",
    "created_at",
};
// id, version, comparable_version, the five flags, published_at, created_at
const std::bitset<19> kVersionRequired = reply::required_fields<19>({0, 1, 2, 9, 10, 11, 12, 13, 17, 18});

// These keys line up with the cases 0 to 8 of decode_check_update_response.
constexpr std::array<std::string_view, 9> kResponseKeys = {
    "should_update",  "required",       "reason_codes",          "current_version", "current_comparable_version",
    "latest_version", "latest_preview_version", "target_version", "milestone",
};
// The required fields are should_update, required, current_comparable_version, latest_version and
// milestone. An absent reason_codes reads as an empty list, and the remaining fields may be null
// or absent.
const std::bitset<9> kResponseRequired = reply::required_fields<9>({0, 1, 4, 5, 8});

// Only url is required; name and platform may be null. The default branch handles platform, the
// last of the three keys.
std::expected<VersionDownloadLink, json::Error> decode_download_link(const json::Value& value) {
    return reply::read_fields(value, "struct VersionDownloadLink", kDownloadLinkKeys, reply::required_fields<3>({0}),
                              VersionDownloadLink{},
                              [](VersionDownloadLink& l, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(l.url, v, json::read_string);
                                      case 1: return reply::optional(l.name, v, json::read_string);
                                      default: return reply::optional(l.platform, v, json::read_string);
                                  }
                              });
}

// Only locale is required; a missing title or content leaves that field none.
std::expected<VersionTranslation, json::Error> decode_translation(const json::Value& value) {
    return reply::read_fields(value, "struct VersionTranslation", kTranslationKeys, reply::required_fields<3>({0}),
                              VersionTranslation{},
                              [](VersionTranslation& t, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(t.locale, v, json::read_string);
                                      case 1: return reply::optional(t.title, v, json::read_string);
                                      default: return reply::optional(t.content, v, json::read_string);
                                  }
                              });
}

// All three flags are required booleans, so null or absence in any of them fails the whole reply.
std::expected<CheckUpdateMilestone, json::Error> decode_milestone(const json::Value& value) {
    return reply::read_fields(value, "struct CheckUpdateMilestone", kMilestoneKeys,
                              reply::required_fields<3>({0, 1, 2}), CheckUpdateMilestone{},
                              [](CheckUpdateMilestone& m, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(m.current, v, json::read_bool);
                                      case 1: return reply::required(m.latest, v, json::read_bool);
                                      default: return reply::required(m.target_is_milestone, v, json::read_bool);
                                  }
                              });
}

// Translations may be absent, null or a list. Download links and platforms read as empty when
// absent but refuse null. custom_data must be an object, and each platform must be one of the
// seven exact words.
std::expected<VersionItem, json::Error> decode_version_item(const json::Value& value) {
    return reply::read_fields(
        value, "struct VersionItem", kVersionKeys, kVersionRequired, VersionItem{},
        [](VersionItem& item, std::size_t index, const json::Value& v) -> Status {
            switch (index) {
                case 0: return reply::required(item.id, v, json::read_string);
                case 1: return reply::required(item.version, v, json::read_string);
                case 2: return reply::required(item.comparable_version, v, json::read_string);
                case 3: return reply::optional(item.title, v, json::read_string);
                case 4: return reply::optional(item.content, v, json::read_string);
                case 5: return reply::optional(item.locale, v, json::read_string);
                case 6: return reply::optional_list(item.translations, v, decode_translation);
                case 7: return reply::optional(item.download_url, v, json::read_string);
                case 8: return reply::list(item.download_links, v, decode_download_link);
                case 9: return reply::required(item.forced, v, json::read_bool);
                case 10: return reply::required(item.is_latest, v, json::read_bool);
                case 11: return reply::required(item.is_preview, v, json::read_bool);
                case 12: return reply::required(item.is_milestone, v, json::read_bool);
                case 13: return reply::required(item.is_deprecated, v, json::read_bool);
                case 14: return reply::optional(item.platform, v, reply::read_platform);
                case 15: return reply::list(item.platforms, v, reply::read_platform);
                case 16: return reply::optional(item.custom_data, v, reply::read_map);
                case 17: return reply::required(item.published_at, v, json::read_i64);
                default: return reply::required(item.created_at, v, json::read_i64);
            }
        });
}

// Name and platform are always written, as null when absent.
json::Value download_link_to_json(const DownloadLink& link) {
    json::Value out = json::make_object();
    out.add("url", link.url);
    out.add("name", reply::text_or_null(link.name));
    out.add("platform", reply::text_or_null(link.platform));
    return out;
}

}  // namespace

// Both the version and the comparable version are taken from the program's version text.
CheckUpdateInput check_update_input(bool include_preview, std::string locale) {
    CheckUpdateInput input;
    input.current_version = std::string(kProgramVersion);
    input.current_comparable_version = std::string(kProgramVersion);
    input.include_preview = include_preview;
    input.locale = std::move(locale);
    return input;
}

// Only fields that are set are written; absent ones are left out of the body rather than sent as
// null. include_preview is written even when false.
json::Value check_update_body(const CheckUpdateInput& input) {
    json::Value body = json::make_object();
    if (input.current_version) body.add("current_version", *input.current_version);
    if (input.current_comparable_version) body.add("current_comparable_version", *input.current_comparable_version);
    if (input.include_preview) body.add("include_preview", *input.include_preview);
    if (input.locale) body.add("locale", *input.locale);
    return body;
}

// As a POST this request is sent once and never retried by send_request.
ServiceRequest check_update_request(const CheckUpdateInput& input) {
    ServiceRequest request;
    request.method = HttpMethod::Post;
    request.path_suffix = "/versions/check-update";
    request.body = check_update_body(input);
    return request;
}

std::expected<CheckUpdateResponse, json::Error> decode_check_update_response(const json::Value& value) {
    return reply::read_fields(
        value, "struct CheckUpdateResponse", kResponseKeys, kResponseRequired, CheckUpdateResponse{},
        [](CheckUpdateResponse& r, std::size_t index, const json::Value& v) -> Status {
            switch (index) {
                case 0: return reply::required(r.should_update, v, json::read_bool);
                case 1: return reply::required(r.required, v, json::read_bool);
                case 2: return reply::list(r.reason_codes, v, json::read_string);
                case 3: return reply::optional(r.current_version, v, json::read_string);
                case 4: return reply::required(r.current_comparable_version, v, json::read_string);
                case 5: return reply::required(r.latest_version, v, decode_version_item);
                case 6: return reply::optional(r.latest_preview_version, v, decode_version_item);
                case 7: return reply::optional(r.target_version, v, decode_version_item);
                default: return reply::required(r.milestone, v, decode_milestone);
            }
        });
}

// The project key is required first, so a client without one fails with MissingProjectKey before
// anything is sent.
std::expected<CheckUpdateResponse, RelvioError> check_update(const RelvioClient& client,
                                                             const CheckUpdateInput& input) {
    auto key = client.require_project_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto reply = client.send_request(*key, check_update_request(input));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_reply<CheckUpdateResponse>(*reply, decode_check_update_response);
}

// Translations, locale, platform, platforms, custom_data and created_at are not carried over to
// the page's record.
Version version_from_item(const VersionItem& item) {
    Version version;
    version.id = item.id;
    version.version = item.version;
    version.comparable_version = item.comparable_version;
    version.title = item.title;
    version.content = item.content;
    version.download_url = item.download_url;
    for (const VersionDownloadLink& link : item.download_links) {
        version.download_links.push_back(DownloadLink{link.url, link.name, link.platform});
    }
    version.forced = item.forced;
    version.is_latest = item.is_latest;
    version.is_preview = item.is_preview;
    version.is_milestone = item.is_milestone;
    version.is_deprecated = item.is_deprecated;
    version.published_at = item.published_at;
    return version;
}

// latest_preview_version, milestone and current_comparable_version are dropped. latest_version is
// always set because the reply requires it, while target_version is set only when the service sent
// one.
CheckUpdate check_update_result(const CheckUpdateResponse& response) {
    CheckUpdate result;
    result.should_update = response.should_update;
    result.required = response.required;
    result.reason_codes = response.reason_codes;
    result.current_version = response.current_version;
    result.latest_version = version_from_item(response.latest_version);
    if (response.target_version) result.target_version = version_from_item(*response.target_version);
    return result;
}

json::Value version_to_json(const Version& version) {
    json::Value out = json::make_object();
    out.add("id", version.id);
    out.add("version", version.version);
    out.add("comparable_version", version.comparable_version);
    out.add("title", reply::text_or_null(version.title));
    out.add("content", reply::text_or_null(version.content));
    out.add("download_url", reply::text_or_null(version.download_url));
    out.add("download_links", json::make_array_of(version.download_links, download_link_to_json));
    out.add("forced", version.forced);
    out.add("is_latest", version.is_latest);
    out.add("is_preview", version.is_preview);
    out.add("is_milestone", version.is_milestone);
    out.add("is_deprecated", version.is_deprecated);
    out.add("published_at", version.published_at);
    return out;
}

// Reason codes are written as an array of strings, and an unset latest or target version becomes
// null.
json::Value check_update_to_json(const CheckUpdate& result) {
    json::Value out = json::make_object();
    out.add("should_update", result.should_update);
    out.add("required", result.required);
    out.add("reason_codes", json::make_array_of(result.reason_codes, [](const std::string& code) {
                return json::Value(code);
            }));
    out.add("current_version", reply::text_or_null(result.current_version));
    out.add("latest_version", result.latest_version ? version_to_json(*result.latest_version) : json::Value(nullptr));
    out.add("target_version", result.target_version ? version_to_json(*result.target_version) : json::Value(nullptr));
    return out;
}

// The input is built before the client is obtained. A failure to get a client, such as a refused
// base address, is returned unchanged.
std::expected<CheckUpdate, RelvioError> relvio_check_update(const ClientSource& client, bool include_preview,
                                                            std::string locale) {
    const CheckUpdateInput input = check_update_input(include_preview, std::move(locale));
    auto built = client();
    if (!built) return std::unexpected(std::move(built.error()));
    auto response = check_update(**built, input);
    if (!response) return std::unexpected(std::move(response.error()));
    return check_update_result(*response);
}

}  // namespace veilmark::update_client
