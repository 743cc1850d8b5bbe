/*
 * Decodes project records from the service and derives a small, cacheable set of links from them.
 * get_project sends a GET with a locale query and decodes the reply into a ProjectItem.
 * project_links_from_item keeps the name, URLs and author, adding the requested locale and the
 * fetch time. project_links_to_json and decode_project_links convert those links to and from the
 * JSON of the cache file, and project_links_cache_fresh judges whether a stored copy may still
 * serve a locale.
 */
#include "veilmark/update_client/project_links.hpp"

#include <array>
#include <bitset>

#include "reply_fields.hpp"

namespace veilmark::update_client {

namespace {

using reply::Status;

// Each key's position is the case index in decode_translation's switch; only locale, index 0, is
// in the required set.
constexpr std::array<std::string_view, 3> kTranslationKeys = {"locale", "name", "description"};

// Each key's position is the case number in decode_project_item's switch, and kProjectRequired
// names positions, so a change in order must be made in all three places together.
constexpr std::array<std::string_view, 21> kProjectKeys = {
    "id",
    "project_key",
    "name",
    "repo_url",
    "description",
    "author",
    "author_homepage_url",
    "icon_url",
    "website_url",
    "docs_url",
    "published_at",
    "optional_update_min_comparable_version",
    "optional_update_max_comparable_version",
    "stats_retention_days",
    "event_collection_enabled",
    "event_retention_days",
    "aliases",
    "locale",
    "translations",
    "created_at",
    "updated_at",
};
// id, project_key, name, stats_retention_days, event_collection_enabled,
// event_retention_days, created_at, updated_at
const std::bitset<21> kProjectRequired = reply::required_fields<21>({0, 1, 2, 13, 14, 15, 19, 20});

// Same keys in the same order that project_links_to_json writes, matched by index in
// decode_project_links.
constexpr std::array<std::string_view, 8> kLinksKeys = {
    "name", "website_url", "repo_url", "docs_url", "author", "author_homepage_url", "locale", "fetched_at",
};

std::expected<ProjectTranslation, json::Error> decode_translation(const json::Value& value) {
    return reply::read_fields(value, "struct ProjectTranslation", kTranslationKeys, reply::required_fields<3>({0}),
                              ProjectTranslation{},
                              [](ProjectTranslation& t, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(t.locale, v, json::read_string);
                                      case 1: return reply::optional(t.name, v, json::read_string);
                                      default: return reply::optional(t.description, v, json::read_string);
                                  }
                              });
}

}  // namespace

std::expected<ProjectItem, json::Error> decode_project_item(const json::Value& value) {
    return reply::read_fields(
        value, "struct ProjectItem", kProjectKeys, kProjectRequired, ProjectItem{},
        [](ProjectItem& p, std::size_t index, const json::Value& v) -> Status {
            switch (index) {
                case 0: return reply::required(p.id, v, json::read_string);
                case 1: return reply::required(p.project_key, v, json::read_string);
                case 2: return reply::required(p.name, v, json::read_string);
                case 3: return reply::optional(p.repo_url, v, json::read_string);
                case 4: return reply::optional(p.description, v, json::read_string);
                case 5: return reply::optional(p.author, v, json::read_string);
                case 6: return reply::optional(p.author_homepage_url, v, json::read_string);
                case 7: return reply::optional(p.icon_url, v, json::read_string);
                case 8: return reply::optional(p.website_url, v, json::read_string);
                case 9: return reply::optional(p.docs_url, v, json::read_string);
                case 10: return reply::optional(p.published_at, v, json::read_i64);
                case 11: return reply::optional(p.optional_update_min_comparable_version, v, json::read_string);
                case 12: return reply::optional(p.optional_update_max_comparable_version, v, json::read_string);
                case 13: return reply::required(p.stats_retention_days, v, reply::read_i32);
                case 14: return reply::required(p.event_collection_enabled, v, json::read_bool);
                case 15: return reply::required(p.event_retention_days, v, reply::read_i32);
                // aliases is read with reply::list, while translations goes through
                // reply::optional_list and decodes each element with decode_translation.
                case 16: return reply::list(p.aliases, v, json::read_string);
                case 17: return reply::optional(p.locale, v, json::read_string);
                case 18: return reply::optional_list(p.translations, v, decode_translation);
                case 19: return reply::required(p.created_at, v, json::read_i64);
                // The default case covers index 20, updated_at.
                default: return reply::required(p.updated_at, v, json::read_i64);
            }
        });
}

// No path suffix is set, and the locale goes into the query exactly as given.
ServiceRequest project_request(std::string_view locale) {
    ServiceRequest request;
    request.method = HttpMethod::Get;
    request.query.push_back(QueryPair{"locale", std::string(locale)});
    return request;
}

// Follows the same flow as upload_log: a missing project key fails before any request, send errors
// pass through, and the reply decodes into a ProjectItem.
std::expected<ProjectItem, RelvioError> get_project(const RelvioClient& client, std::string_view locale) {
    auto key = client.require_project_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto reply = client.send_request(*key, project_request(locale));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_reply<ProjectItem>(*reply, decode_project_item);
}

// The locale stored is the one requested, not item.locale, so later freshness checks compare
// against what callers ask for; fetched_at is the caller's now.
ProjectLinks project_links_from_item(const ProjectItem& item, std::string locale, std::int64_t now) {
    ProjectLinks links;
    links.name = item.name;
    links.website_url = item.website_url;
    links.repo_url = item.repo_url;
    links.docs_url = item.docs_url;
    links.author = item.author;
    links.author_homepage_url = item.author_homepage_url;
    links.locale = std::move(locale);
    links.fetched_at = now;
    return links;
}

// Unset text fields are written as JSON null rather than left out, so the cache file always has
// all eight keys, and fetched_at is always a number.
json::Value project_links_to_json(const ProjectLinks& links) {
    json::Value out = json::make_object();
    out.add("name", reply::text_or_null(links.name));
    out.add("website_url", reply::text_or_null(links.website_url));
    out.add("repo_url", reply::text_or_null(links.repo_url));
    out.add("docs_url", reply::text_or_null(links.docs_url));
    out.add("author", reply::text_or_null(links.author));
    out.add("author_homepage_url", reply::text_or_null(links.author_homepage_url));
    out.add("locale", reply::text_or_null(links.locale));
    out.add("fetched_at", links.fetched_at);
    return out;
}

// Only fetched_at, index 7, is in the required set; the other seven keys go through
// reply::optional.
std::expected<ProjectLinks, json::Error> decode_project_links(const json::Value& value) {
    return reply::read_fields(value, "struct ProjectLinks", kLinksKeys, reply::required_fields<8>({7}), ProjectLinks{},
                              [](ProjectLinks& l, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::optional(l.name, v, json::read_string);
                                      case 1: return reply::optional(l.website_url, v, json::read_string);
                                      case 2: return reply::optional(l.repo_url, v, json::read_string);
                                      case 3: return reply::optional(l.docs_url, v, json::read_string);
                                      case 4: return reply::optional(l.author, v, json::read_string);
                                      case 5: return reply::optional(l.author_homepage_url, v, json::read_string);
                                      case 6: return reply::optional(l.locale, v, json::read_string);
                                      default: return reply::required(l.fetched_at, v, json::read_i64);
                                  }
                              });
}

bool project_links_cache_fresh(const ProjectLinks& links, std::int64_t now, std::string_view locale) {
    // A copy with no locale, or with a different one, is never fresh.
    if (!links.locale || *links.locale != locale) return false;
    // Unsigned difference: fetched_at 1000 and now 1500 give an age of 500; a fetched_at later
    // than now wraps to a huge age and counts as stale.
    const auto age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(links.fetched_at);
    return age < static_cast<std::uint64_t>(kProjectLinksFreshSeconds);
}

}  // namespace veilmark::update_client
