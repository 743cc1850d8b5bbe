// The running totals of what freezing, efficiency mode and memory trimming
// did, and their file stats.json in the data folder. Written by the agent,
// read by the settings program too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/json.hpp"
#include "veilmark/common/os_error.hpp"

namespace veilmark {

inline constexpr std::string_view kPowerStatsFileName = "stats.json";
inline constexpr std::uint32_t kPowerStatsSchema = 1;

struct PowerStats {
    std::uint32_t schema = kPowerStatsSchema;
    // Unix seconds from which the totals count; 0 = nothing counted yet.
    std::int64_t since = 0;
    // Unix seconds of the last change or reset; 0 = never.
    std::int64_t updated_at = 0;
    std::uint64_t freeze_count = 0;
    std::uint64_t efficiency_count = 0;
    double freeze_seconds = 0.0;
    double efficiency_seconds = 0.0;
    std::uint64_t memory_freed_bytes = 0;

    friend bool operator==(const PowerStats&, const PowerStats&) = default;
};

// Reads the file's value: an object (unknown keys skipped, a key given twice
// is an error) or an array of the eight values in key order. A missing key
// reads as 0, `schema` included; so does a null, which the writers of older
// versions left for a value that was not a finite number.
std::expected<PowerStats, json::Error> deserialize_power_stats(const json::Value& value);
std::expected<PowerStats, json::Error> parse_power_stats(std::string_view text);

// The file's text: pretty JSON with the keys in their fixed order. A total
// that is not a finite number is written as 0, so one bad value can never
// make the whole file unreadable.
std::string serialize_power_stats(const PowerStats& stats);

// What reading stats.json found.
struct PowerStatsRead {
    PowerStats stats;    // all zero unless the file held schema 1
    bool loaded = false;  // the file held schema 1
    // Set when the file could not be parsed: the warning to log. The file was
    // then renamed with ".corrupt" appended (when that was possible).
    std::optional<std::string> warning;
};

// Reads stats.json. An unreadable or missing file, one that is not UTF-8
// text, or one whose schema is not 1, gives zeros silently (the file is left
// as it is); an unparsable one is moved aside to its name plus ".corrupt",
// replacing an older one.
PowerStatsRead read_power_stats_file(const std::filesystem::path& path);

// Writes the totals whole: to the path plus ".tmp", then renamed over the
// path. `schema` is written as 1. A failed rename leaves the temporary file.
std::expected<void, OsError> write_power_stats_file(const std::filesystem::path& path, const PowerStats& stats);

}  // namespace veilmark
