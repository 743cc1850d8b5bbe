/*
 * Converts system-clock times to whole Unix seconds and appends a text suffix to a path.
 */
#include "veilmark/core/platform/time_and_paths.hpp"

#include <string>

namespace veilmark {

std::uint64_t unix_secs_of(std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    // Times before the epoch give 0; later ones are truncated to whole seconds.
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::uint64_t unix_now_secs() { return unix_secs_of(std::chrono::system_clock::now()); }

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path result = path;
    // The suffix bytes are taken as UTF-8 and joined without a separator, so "a.log" with ".tmp"
    // gives "a.log.tmp".
    result += std::filesystem::path(std::u8string(suffix.begin(), suffix.end()));
    return result;
}

}  // namespace veilmark
