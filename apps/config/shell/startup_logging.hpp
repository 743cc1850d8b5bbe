// The settings program's logging at start: the threshold and log retention
// come from config.json (defaults on any failure, silently); old daily logs
// are pruned and the log folder registered unless retention is 0, in which
// case this run writes no log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "veilmark/core/log/log.hpp"

namespace veilmark::config {

struct LoggingPlan {
    LogLevel threshold = LogLevel::Warn;
    std::uint32_t retention_days = 7;
};

// From the text of config.json, or none when it could not be read.
LoggingPlan logging_plan_from(std::optional<std::string_view> config_text);

// Sets the threshold; with retention above 0 deletes the daily logs dated
// that many days or more before `today` (a day number) and registers the
// folder with the log writer.
void apply_logging_plan(const LoggingPlan& plan, const std::filesystem::path& logs_dir, std::int64_t today);

// Today's local date as a day number.
std::int64_t local_today();

}  // namespace veilmark::config
