// The text form of recovery.json: the strict reader that start-up uses to
// take a crashed run's records back, and the pretty writer of a Snapshot.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/json.hpp"
#include "veilmark/common/recovery_types.hpp"

namespace veilmark {

inline constexpr std::string_view kRecoveryFileName = "recovery.json";
inline constexpr std::uint32_t kRecoverySchema = 1;

// "show", "normal", "maximized", "minimized" or "skip".
std::string_view restore_mode_name(RestoreMode mode);
// Only the exact lower-case names are known.
std::optional<RestoreMode> restore_mode_from_name(std::string_view name);

// Record readers. A record is an object (unknown keys skipped, a known key
// given twice is an error) or an array of its values in key order. Null is
// never accepted as a value.
std::expected<RestoreMode, json::Error> deserialize_restore_mode(const json::Value& value);
std::expected<Target, json::Error> deserialize_target(const json::Value& value);
std::expected<ProcRecord, json::Error> deserialize_proc_record(const json::Value& value);
std::expected<MuteRecord, json::Error> deserialize_mute_record(const json::Value& value);
// {"pid": n, "origins": [ids]}; both keys are required.
std::expected<OriginRecord, json::Error> deserialize_origin_record(const json::Value& value);
std::expected<WindowOnItsWay, json::Error> deserialize_window_on_its_way(const json::Value& value);
// The whole file's value, which must be an object. A missing `schema` or
// `boot_time_ms` reads as 0, a missing `efficiency`, `frozen_origins` or
// `efficiency_origins` as an empty list.
std::expected<Snapshot, json::Error> deserialize_snapshot(const json::Value& value);

// Reads the complete text of a recovery file. Any error makes the whole
// file unreadable.
std::expected<Snapshot, json::Error> parse_snapshot(std::string_view text);

json::Value target_to_json(const Target& target);
json::Value proc_record_to_json(const ProcRecord& record);
json::Value mute_record_to_json(const MuteRecord& record);
json::Value origin_record_to_json(const OriginRecord& record);
json::Value window_on_its_way_to_json(const WindowOnItsWay& window);
// The origin lists follow the other keys, and only when they are not empty:
// a file without them reads the same in every version.
json::Value snapshot_to_json(const Snapshot& snapshot);

// The file's text: pretty JSON, keys in their fixed order, no final line break.
std::string serialize_snapshot(const Snapshot& snapshot);

}  // namespace veilmark
