// The project's public links as the update service describes them, cached
// for a day per locale in memory and in "relvio_cache.json".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_source.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

inline constexpr std::string_view kProjectLinksCacheName = "relvio_cache.json";
// Links younger than this are served without asking the service.
inline constexpr std::int64_t kProjectLinksFreshSeconds = 86400;

struct ProjectTranslation {
    std::string locale;
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// The service's project record.
struct ProjectItem {
    std::string id;
    std::string project_key;
    std::string name;
    std::optional<std::string> repo_url;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> author_homepage_url;
    std::optional<std::string> icon_url;
    std::optional<std::string> website_url;
    std::optional<std::string> docs_url;
    std::optional<std::int64_t> published_at;
    std::optional<std::string> optional_update_min_comparable_version;
    std::optional<std::string> optional_update_max_comparable_version;
    std::int32_t stats_retention_days = 0;
    bool event_collection_enabled = false;
    std::int32_t event_retention_days = 0;
    std::vector<std::string> aliases;
    std::optional<std::string> locale;
    std::optional<std::vector<ProjectTranslation>> translations;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// What the page gets, and what the cache file holds.
struct ProjectLinks {
    std::optional<std::string> name;
    std::optional<std::string> website_url;
    std::optional<std::string> repo_url;
    std::optional<std::string> docs_url;
    std::optional<std::string> author;
    std::optional<std::string> author_homepage_url;
    std::optional<std::string> locale;  // the locale the links were fetched for
    std::int64_t fetched_at = 0;        // seconds since 1970
    friend bool operator==(const ProjectLinks&, const ProjectLinks&) = default;
};

std::expected<ProjectItem, json::Error> decode_project_item(const json::Value& value);

// GET of the project record (no suffix) with the one query pair "locale".
ServiceRequest project_request(std::string_view locale);
std::expected<ProjectItem, RelvioError> get_project(const RelvioClient& client, std::string_view locale);

ProjectLinks project_links_from_item(const ProjectItem& item, std::string locale, std::int64_t now);

// All eight members in order, null for an absent value.
json::Value project_links_to_json(const ProjectLinks& links);
// Every member but `fetched_at` may be absent or null.
std::expected<ProjectLinks, json::Error> decode_project_links(const json::Value& value);

// Fetched for exactly this locale less than a day ago (never when stamped
// after `now`).
bool project_links_cache_fresh(const ProjectLinks& links, std::int64_t now, std::string_view locale);

// The cache file's record; none for a missing or unreadable file or one of
// another shape.
std::optional<ProjectLinks> read_project_links_cache(const std::filesystem::path& path);
// Writes the record in place, pretty-printed; false when it could not.
bool write_project_links_cache(const std::filesystem::path& path, const ProjectLinks& links);

// The memory slot: the last links fetched or read fresh from the file.
class ProjectLinksMemory {
public:
    std::optional<ProjectLinks> get() const;
    void put(ProjectLinks links);

private:
    mutable std::mutex mutex_;
    std::optional<ProjectLinks> links_;
};

// The process's slot, empty at start and never cleared.
ProjectLinksMemory& project_links_memory();

// Seconds since 1970 of a system time; 0 before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);

struct ProjectLinksSources {
    ProjectLinksMemory& memory;
    std::filesystem::path cache_path;
    std::int64_t now = 0;
    ClientSource client;
};

// The links for `locale` (a text of pick_locale): fresh ones from memory or
// the file, else from the service; when the service fails, the last links
// known of any age and locale, else the service's error. A client that
// cannot be built fails at once.
std::expected<ProjectLinks, RelvioError> relvio_project_links(std::string_view locale,
                                                              const ProjectLinksSources& sources);

}  // namespace veilmark::update_client
