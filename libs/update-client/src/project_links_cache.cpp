// The project links' day-long cache (memory slot and file) and the command
// flow around the service request.
#include <utility>

#include "veilmark/common/file_system.hpp"
#include "veilmark/update_client/project_links.hpp"

namespace veilmark::update_client {

// Any failure gives nullopt, so a missing or damaged cache reads the same as no cache: an
// unreadable file, text that does not parse as JSON, or JSON that decode_project_links rejects.
std::optional<ProjectLinks> read_project_links_cache(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value) return std::nullopt;
    auto links = decode_project_links(*value);
    if (!links) return std::nullopt;
    return std::move(*links);
}

// Writes the same JSON shape that read_project_links_cache reads back; returns true only when the
// write reports success.
bool write_project_links_cache(const std::filesystem::path& path, const ProjectLinks& links) {
    return write_file_unflushed(path, json::write_pretty(project_links_to_json(links))).has_value();
}

// The slot is read and written under mutex_, so threads sharing the process-wide memory see whole
// values; get returns a copy.
std::optional<ProjectLinks> ProjectLinksMemory::get() const {
    std::lock_guard lock(mutex_);
    return links_;
}

void ProjectLinksMemory::put(ProjectLinks links) {
    std::lock_guard lock(mutex_);
    links_ = std::move(links);
}

// One slot per process, created on first use and initialized only once even when first called from
// several threads.
ProjectLinksMemory& project_links_memory() {
    static ProjectLinksMemory memory;
    return memory;
}

// Times before the epoch clamp to 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::expected<ProjectLinks, RelvioError> relvio_project_links(std::string_view locale,
                                                              const ProjectLinksSources& sources) {
    // Lookup order is the memory slot, then the cache file, then the service; a cached copy is
    // used here only when it is fresh and for the same locale.
    if (auto held = sources.memory.get(); held && project_links_cache_fresh(*held, sources.now, locale)) {
        return std::move(*held);
    }
    if (auto filed = read_project_links_cache(sources.cache_path);
        filed && project_links_cache_fresh(*filed, sources.now, locale)) {
        // A fresh copy from the file is put in memory, so later calls skip the file read.
        sources.memory.put(*filed);
        return std::move(*filed);
    }

    // The client is built only after both caches miss; a build error returns at once, without the
    // stale fallback used below.
    auto client = sources.client();
    if (!client) return std::unexpected(std::move(client.error()));

    auto item = get_project(**client, locale);
    if (item) {
        // fetched_at is stamped with sources.now rather than with any time from the service.
        ProjectLinks links = project_links_from_item(*item, std::string(locale), sources.now);
        // A cache that cannot be written only costs a request next time.
        (void)write_project_links_cache(sources.cache_path, links);
        sources.memory.put(links);
        return links;
    }

    // The service is out of reach: the last links known serve, whatever
    // their age and locale.
    if (auto held = sources.memory.get()) return std::move(*held);
    if (auto filed = read_project_links_cache(sources.cache_path)) return std::move(*filed);
    // With nothing cached anywhere, the service error is returned.
    return std::unexpected(std::move(item.error()));
}

}  // namespace veilmark::update_client
