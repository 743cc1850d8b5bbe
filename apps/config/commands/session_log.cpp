/*
 * Collects the log text of core's current run for an error report. The daily log files are sorted
 * newest first and only the first two are read. Reading stops at the first file that holds a start
 * line and keeps only what follows its last one. The kept pieces are joined in time order, and
 * trim_log_for_upload then shortens the result.
 */
#include "commands/session_log.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/log_trim.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark::config {

namespace {

constexpr std::size_t kFilesLookedAt = 2;
constexpr std::string_view kStartLabel = "[START]";

// Where the last line holding the start label begins, if any line does.
std::optional<std::size_t> last_start_line(std::string_view text) {
    const std::size_t label = text.rfind(kStartLabel);
    if (label == std::string_view::npos) return std::nullopt;
    // Backs up from the label to the line feed before it. In "a\nb [START]" the label is at 4 and
    // the feed at 1, so the line begins at 2; with no feed before it, the line begins at 0.
    const std::size_t feed = text.rfind('\n', label);
    return feed == std::string_view::npos ? 0 : feed + 1;
}

}  // namespace

std::string current_session_log(const std::filesystem::path& logs_dir) {
    std::vector<LogFileEntry> files = list_log_files(logs_dir);
    std::ranges::sort(files, [](const LogFileEntry& a, const LogFileEntry& b) {
        if (a.day != b.day) return a.day > b.day;
        return a.name > b.name;
    });
    if (files.size() > kFilesLookedAt) files.resize(kFilesLookedAt);

    std::vector<std::string> kept;  // newest first
    for (const LogFileEntry& file : files) {
        auto bytes = read_file_bytes(file.path);
        // A skipped file still uses up one of the two places, because the list was cut before
        // reading.
        if (!bytes || !is_valid_utf8(*bytes)) continue;
        if (const auto start = last_start_line(*bytes)) {
            kept.push_back(bytes->substr(*start));
            break;
        }
        kept.push_back(std::move(*bytes));
    }

    std::string joined;
    // kept is newest first, so walking it backwards puts the older file's text first.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it != kept.rbegin()) joined.push_back('\n');
        joined.append(*it);
    }
    return trim_log_for_upload(joined);
}

}  // namespace veilmark::config
