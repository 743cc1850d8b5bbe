// power_stats and reset_power_stats: the totals core keeps in stats.json,
// read straight from the file so they show whether or not core runs.
#include "commands/settings_commands.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark::config {

namespace {

// Every member 0, `schema` included: what the page shows for no totals.
PowerStats no_totals() {
    PowerStats stats;
    stats.schema = 0;
    return stats;
}

std::filesystem::path stats_file(const SettingsPort& port) {
    return port.data_dir() / path_from_utf8(kPowerStatsFileName);
}

}  // namespace

json::Value power_stats_value(const PowerStats& stats) {
    json::Value value = json::make_object();
    value.add("schema", json::Value(stats.schema));
    value.add("since", json::Value(stats.since));
    value.add("updated_at", json::Value(stats.updated_at));
    value.add("freeze_count", json::Value(stats.freeze_count));
    value.add("efficiency_count", json::Value(stats.efficiency_count));
    // A total that is not finite is written as null.
    value.add("freeze_seconds", json::Value(stats.freeze_seconds));
    value.add("efficiency_seconds", json::Value(stats.efficiency_seconds));
    value.add("memory_freed_bytes", json::Value(stats.memory_freed_bytes));
    return value;
}

json::Value power_stats(const SettingsPort& port) {
    // Read as core reads it at start: zeros for a missing, unreadable or
    // foreign file (left as it is), and a damaged one set aside with a warning.
    PowerStatsRead read = read_power_stats_file(stats_file(port));
    if (read.warning) VEILMARK_LOG_WARN_AT(*read.warning);
    return power_stats_value(read.loaded ? read.stats : no_totals());
}

bool pipe_absent(const PipeClientError& error) {
    constexpr std::uint32_t kFileNotFound = 2;
    return error.os_code == kFileNotFound;
}

Answer reset_power_stats(const SettingsPort& port) {
    auto reply = port.send(Command(Command::ResetPowerStats{}));
    if (reply) {
        if (const auto* error = reply->get_if<Response::Error>()) return std::unexpected(error->message);
        return json::Value(nullptr);
    }
    // A core that runs but did not answer (busy, late) may still write its
    // totals back: the file stays and the page hears why.
    if (!pipe_absent(reply.error())) return std::unexpected(reply.error().text);
    // No core: the file goes, and core starts its totals afresh next time.
    const std::filesystem::path path = stats_file(port);
    if (auto removed = remove_file(path); !removed && !removed.error().not_found()) {
        VEILMARK_LOG_WARN_AT("删除能效统计文件失败，重置可能未生效: " + path_text(path) + " — " +
                             removed.error().text());
    }
    return json::Value(nullptr);
}

}  // namespace veilmark::config
