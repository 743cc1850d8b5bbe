// Reading and writing the text of recovery.json.
#include <array>
#include <bitset>

#include "veilmark/common/json_decode.hpp"
#include "veilmark/common/recovery_file.hpp"

namespace veilmark {

using json::Error;
using json::Value;

namespace {

using Status = std::expected<void, Error>;

// A mode's numeric value is its index here: "skip" is 4. Both conversions below depend on this
// order matching RestoreMode.
constexpr std::array<std::string_view, 5> kRestoreModeNames = {"show", "normal", "maximized", "minimized", "skip"};

// In each key array, a key's position is the index passed to the matching reader lambda, so the
// cases of each switch must follow the same order.
constexpr std::array<std::string_view, 6> kTargetKeys = {"hwnd", "pid", "process_path", "process", "title", "restore"};
constexpr std::array<std::string_view, 2> kProcRecordKeys = {"pid", "created_at"};
constexpr std::array<std::string_view, 3> kMuteRecordKeys = {"pid", "created_at", "path"};
constexpr std::array<std::string_view, 2> kOriginRecordKeys = {"pid", "origins"};
constexpr std::array<std::string_view, 5> kWindowOnItsWayKeys = {"hwnd", "pid", "shows", "changes", "seen_visible"};
// There are ten keys, matching std::bitset<10> below and the snapshot reader, whose default case
// covers index 9, on_their_way.
constexpr std::array<std::string_view, 10> kSnapshotKeys = {"schema",       "boot_time_ms",       "hidden",
                                                            "frozen",       "muted",              "efficiency",
                                                            "enhanced",     "frozen_origins",     "efficiency_origins",
                                                            "on_their_way"};

using json::read_fields;

}  // namespace

// A value outside the table is written as "show", the first name, so writing a mode never fails.
std::string_view restore_mode_name(RestoreMode mode) {
    const auto index = static_cast<std::size_t>(mode);
    return index < kRestoreModeNames.size() ? kRestoreModeNames[index] : kRestoreModeNames[0];
}

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<RestoreMode> restore_mode_from_name(std::string_view name) {
    for (std::size_t k = 0; k < kRestoreModeNames.size(); ++k) {
        if (kRestoreModeNames[k] == name) return static_cast<RestoreMode>(k);
    }
    return std::nullopt;
}

// Accepts either a plain name such as "normal" or the one-member form. Any other object size is an
// invalid value.
std::expected<RestoreMode, Error> deserialize_restore_mode(const Value& value) {
    auto by_name = [](std::string_view name) -> std::expected<RestoreMode, Error> {
        if (auto mode = restore_mode_from_name(name)) return *mode;
        return std::unexpected(json::unknown_variant(name, kRestoreModeNames));
    };
    if (value.is_string()) return by_name(value.as_string());
    if (value.is_object()) {
        // The tagged form of a unit variant: {"normal": null}.
        const json::Object& members = value.as_object();
        if (members.size() != 1) {
            return std::unexpected(json::invalid_value(value, "map with a single key"));
        }
        // The name is checked before the value, so {"bogus": 1} reports an unknown variant rather
        // than a wrong type.
        auto mode = by_name(members.front().key);
        if (!mode) return mode;
        if (!members.front().value.is_null()) {
            return std::unexpected(json::invalid_type(members.front().value, "unit variant"));
        }
        return mode;
    }
    // Numbers, arrays, booleans and null all end in a type error naming enum RestoreMode.
    return std::unexpected(json::invalid_type(value, "enum RestoreMode"));
}

std::expected<Target, Error> deserialize_target(const Value& value) {
    // With bit k standing for kTargetKeys[k], the mask 0b000011 marks hwnd and pid. The default
    // case reads index 5, restore.
    return read_fields(value, "struct Target", kTargetKeys, std::bitset<6>{0b000011}, Target{},
                       [](Target& t, std::size_t index, const Value& v) -> Status {
                           switch (index) {
                           case 0: return json::read_into(t.hwnd, v, json::read_i64);
                           case 1: return json::read_into(t.pid, v, json::read_u32);
                           case 2: return json::read_into(t.process_path, v, json::read_string);
                           case 3: return json::read_into(t.process, v, json::read_string);
                           case 4: return json::read_into(t.title, v, json::read_string);
                           default: return json::read_into(t.restore, v, deserialize_restore_mode);
                           }
                       });
}

std::expected<ProcRecord, Error> deserialize_proc_record(const Value& value) {
    // The mask 0b01 marks pid alone of pid and created_at.
    return read_fields(value, "struct ProcRecord", kProcRecordKeys, std::bitset<2>{0b01}, ProcRecord{},
                       [](ProcRecord& r, std::size_t index, const Value& v) -> Status {
                           if (index == 0) return json::read_into(r.pid, v, json::read_u32);
                           return json::read_into(r.created_at, v, json::read_i64);
                       });
}

std::expected<MuteRecord, Error> deserialize_mute_record(const Value& value) {
    // The mask 0b001 again marks pid alone; path, at index 2, is read as a string by the default
    // case.
    return read_fields(value, "struct MuteRecord", kMuteRecordKeys, std::bitset<3>{0b001}, MuteRecord{},
                       [](MuteRecord& r, std::size_t index, const Value& v) -> Status {
                           switch (index) {
                           case 0: return json::read_into(r.pid, v, json::read_u32);
                           case 1: return json::read_into(r.created_at, v, json::read_i64);
                           default: return json::read_into(r.path, v, json::read_string);
                           }
                       });
}

std::expected<OriginRecord, Error> deserialize_origin_record(const Value& value) {
    // The mask 0b11 marks both keys. Origins are read element by element as u32 values.
    return read_fields(value, "struct OriginRecord", kOriginRecordKeys, std::bitset<2>{0b11}, OriginRecord{},
                       [](OriginRecord& r, std::size_t index, const Value& v) -> Status {
                           if (index == 0) return json::read_into(r.pid, v, json::read_u32);
                           return json::read_list_into(r.origins, v, json::read_u32);
                       });
}

std::expected<WindowOnItsWay, Error> deserialize_window_on_its_way(const Value& value) {
    // The mask 0b00111 marks hwnd, pid and shows, and leaves changes and seen_visible unmarked.
    return read_fields(value, "struct WindowOnItsWay", kWindowOnItsWayKeys, std::bitset<5>{0b00111}, WindowOnItsWay{},
                       [](WindowOnItsWay& w, std::size_t index, const Value& v) -> Status {
                           switch (index) {
                           case 0: return json::read_into(w.hwnd, v, json::read_i64);
                           case 1: return json::read_into(w.pid, v, json::read_u32);
                           case 2: return json::read_into(w.shows, v, json::read_bool);
                           case 3: return json::read_into(w.changes, v, json::read_u32);
                           default: return json::read_into(w.seen_visible, v, json::read_bool);
                           }
                       });
}

std::expected<Snapshot, Error> deserialize_snapshot(const Value& value) {
    // A non-object is rejected here, before any field is read, with the type named "struct
    // Snapshot".
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Snapshot"));
    Snapshot initial;
    initial.schema = 0;  // a file without `schema` predates the versioned format
    // The mask 0b0001011100 sets bits 2, 3, 4 and 6: hidden, frozen, muted and enhanced. Schema,
    // boot_time_ms, efficiency and the three lists from index 7 on stay unmarked.
    return read_fields(value, "struct Snapshot", kSnapshotKeys, std::bitset<10>{0b0001011100}, std::move(initial),
                       [](Snapshot& s, std::size_t index, const Value& v) -> Status {
                           switch (index) {
                           case 0: return json::read_into(s.schema, v, json::read_u32);
                           case 1: return json::read_into(s.boot_time_ms, v, json::read_i64);
                           // Nested lists are read element by element with the record readers
                           // above.
                           case 2: return json::read_list_into(s.hidden, v, deserialize_target);
                           case 3: return json::read_list_into(s.frozen, v, deserialize_proc_record);
                           case 4: return json::read_list_into(s.muted, v, deserialize_mute_record);
                           case 5: return json::read_list_into(s.efficiency, v, deserialize_proc_record);
                           case 6: return json::read_into(s.enhanced, v, json::read_bool);
                           case 7: return json::read_list_into(s.frozen_origins, v, deserialize_origin_record);
                           case 8: return json::read_list_into(s.efficiency_origins, v, deserialize_origin_record);
                           default: return json::read_list_into(s.on_their_way, v, deserialize_window_on_its_way);
                           }
                       });
}

// Syntax errors from json::parse are passed back unchanged; only a parsed value reaches the field
// checks.
std::expected<Snapshot, Error> parse_snapshot(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return deserialize_snapshot(*value);
}

// Writes the same keys as kTargetKeys, and writes restore as its plain name, the string form that
// deserialize_restore_mode accepts.
Value target_to_json(const Target& target) {
    Value out = json::make_object();
    out.add("hwnd", target.hwnd);
    out.add("pid", target.pid);
    out.add("process_path", target.process_path);
    out.add("process", target.process);
    out.add("title", target.title);
    out.add("restore", restore_mode_name(target.restore));
    return out;
}

// Members are added in the order of kProcRecordKeys.
Value proc_record_to_json(const ProcRecord& record) {
    Value out = json::make_object();
    out.add("pid", record.pid);
    out.add("created_at", record.created_at);
    return out;
}

Value mute_record_to_json(const MuteRecord& record) {
    Value out = json::make_object();
    out.add("pid", record.pid);
    out.add("created_at", record.created_at);
    out.add("path", record.path);
    return out;
}

// Origins become a JSON array in the list's order, which deserialize_origin_record reads back as
// u32 values.
Value origin_record_to_json(const OriginRecord& record) {
    Value out = json::make_object();
    out.add("pid", record.pid);
    out.add("origins", json::make_array_of(record.origins, [](std::uint32_t pid) { return Value(pid); }));
    return out;
}

// Every field is written, including the ones the reader's mask leaves unmarked.
Value window_on_its_way_to_json(const WindowOnItsWay& window) {
    Value out = json::make_object();
    out.add("hwnd", window.hwnd);
    out.add("pid", window.pid);
    out.add("shows", window.shows);
    out.add("changes", window.changes);
    out.add("seen_visible", window.seen_visible);
    return out;
}

// Schema is written as stored, not replaced by a constant. The three lists after enhanced are left
// out when empty; bits 7, 8 and 9 of the deserialize_snapshot mask are clear, which matches files
// written without them.
Value snapshot_to_json(const Snapshot& snapshot) {
    Value out = json::make_object();
    out.add("schema", snapshot.schema);
    out.add("boot_time_ms", snapshot.boot_time_ms);
    out.add("hidden", json::make_array_of(snapshot.hidden, target_to_json));
    out.add("frozen", json::make_array_of(snapshot.frozen, proc_record_to_json));
    out.add("muted", json::make_array_of(snapshot.muted, mute_record_to_json));
    out.add("efficiency", json::make_array_of(snapshot.efficiency, proc_record_to_json));
    out.add("enhanced", snapshot.enhanced);
    if (!snapshot.frozen_origins.empty())
        out.add("frozen_origins", json::make_array_of(snapshot.frozen_origins, origin_record_to_json));
    if (!snapshot.efficiency_origins.empty())
        out.add("efficiency_origins", json::make_array_of(snapshot.efficiency_origins, origin_record_to_json));
    if (!snapshot.on_their_way.empty())
        out.add("on_their_way", json::make_array_of(snapshot.on_their_way, window_on_its_way_to_json));
    return out;
}

// Produces pretty-printed text of snapshot_to_json, which parse_snapshot turns back into a
// Snapshot.
std::string serialize_snapshot(const Snapshot& snapshot) { return json::write_pretty(snapshot_to_json(snapshot)); }

}  // namespace veilmark
