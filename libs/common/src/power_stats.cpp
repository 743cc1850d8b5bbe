// Reading and writing stats.json.
#include "veilmark/common/power_stats.hpp"

#include <array>
#include <chrono>
#include <thread>
#include <cmath>
#include <limits>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json_decode.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark {

using json::Error;
using json::Number;
using json::Value;

namespace {

using Status = std::expected<void, Error>;

// A key's position is the index handed to the reader in deserialize_power_stats: 0 is schema and 7
// is memory_freed_bytes, which the default case reads.
constexpr std::array<std::string_view, 8> kKeys = {"schema",         "since",          "updated_at",
                                                   "freeze_count",   "efficiency_count", "freeze_seconds",
                                                   "efficiency_seconds", "memory_freed_bytes"};

// Appends to the whole file name rather than replacing its extension: "stats.json" with ".tmp"
// gives "stats.json.tmp".
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path out = path;
    out += std::string(suffix);
    return out;
}

// Null reads as 0 and non-negative integers pass. A negative number is an invalid value, while a
// float, even 3.0, is reported as the wrong type.
std::expected<std::uint64_t, Error> read_u64(const Value& value) {
    if (value.is_null()) return 0;
    if (!value.is_number()) return std::unexpected(json::invalid_type(value, "u64"));
    const Number& n = value.as_number();
    switch (n.kind) {
    case Number::Kind::Unsigned: return n.u;
    case Number::Kind::Negative: return std::unexpected(json::invalid_value(value, "u64"));
    case Number::Kind::Float: break;
    }
    return std::unexpected(json::invalid_type(value, "u64"));
}

// Every number kind is widened to double, and null reads as 0.0.
std::expected<double, Error> read_f64(const Value& value) {
    if (value.is_null()) return 0.0;
    if (!value.is_number()) return std::unexpected(json::invalid_type(value, "f64"));
    const Number& n = value.as_number();
    switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Negative: return static_cast<double>(n.i);
    case Number::Kind::Float: return n.f;
    }
    return 0.0;
}

// A null value stores T{} without calling read at all.
template <typename T, typename Read>
Status read_or_zero(T& field, const Value& value, Read&& read) {
    if (value.is_null()) {
        field = T{};
        return {};
    }
    return json::read_into(field, value, read);
}

// At most five renames are tried, so there are up to four 20 ms waits.
constexpr int kRenameAttempts = 5;
constexpr std::chrono::milliseconds kRenameRetryDelay{20};

// JSON has no literal for NaN or infinity, so such totals are written as 0.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

std::expected<PowerStats, Error> deserialize_power_stats(const Value& value) {
    PowerStats stats;
    stats.schema = 0;  // a file without `schema` is not of this format
    auto ok = json::read_record(value, "struct PowerStats", kKeys, [&](std::size_t index, const Value& v) -> Status {
        switch (index) {
        case 0: return read_or_zero(stats.schema, v, json::read_u32);
        case 1: return read_or_zero(stats.since, v, json::read_i64);
        case 2: return read_or_zero(stats.updated_at, v, json::read_i64);
        case 3: return json::read_into(stats.freeze_count, v, read_u64);
        case 4: return json::read_into(stats.efficiency_count, v, read_u64);
        case 5: return json::read_into(stats.freeze_seconds, v, read_f64);
        case 6: return json::read_into(stats.efficiency_seconds, v, read_f64);
        default: return json::read_into(stats.memory_freed_bytes, v, read_u64);
        }
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return stats;
}

std::expected<PowerStats, Error> parse_power_stats(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return deserialize_power_stats(*value);
}

std::string serialize_power_stats(const PowerStats& stats) {
    Value out = json::make_object();
    // The current schema is always written, never stats.schema, so a saved file passes the schema
    // check in read_power_stats_file.
    out.add("schema", kPowerStatsSchema);
    out.add("since", stats.since);
    out.add("updated_at", stats.updated_at);
    out.add("freeze_count", stats.freeze_count);
    out.add("efficiency_count", stats.efficiency_count);
    out.add("freeze_seconds", finite_or_zero(stats.freeze_seconds));
    out.add("efficiency_seconds", finite_or_zero(stats.efficiency_seconds));
    out.add("memory_freed_bytes", stats.memory_freed_bytes);
    return json::write_pretty(out);
}

// A missing or unreadable file gives the default result, with loaded false and no warning. Valid
// JSON of another schema also gives that result and the file stays where it is; only a parse
// failure moves the file aside.
PowerStatsRead read_power_stats_file(const std::filesystem::path& path) {
    PowerStatsRead result;
    auto text = read_file_bytes(path);
    // Bytes that are not text cannot be read as text: like a missing file.
    if (!text || !is_valid_utf8(*text)) return result;
    auto parsed = parse_power_stats(*text);
    if (parsed) {
        if (parsed->schema == kPowerStatsSchema) {
            result.stats = *parsed;
            result.loaded = true;
        }
        return result;
    }
    // The bad file is renamed with ".corrupt" appended, replacing any earlier one, so the next
    // save does not overwrite its text. The warning says where the file ended up and carries the
    // parse error.
    const std::filesystem::path corrupt = with_suffix(path, ".corrupt");
    std::string note;
    if (auto moved = rename_replacing(path, corrupt)) {
        note = "原文件已改名为 " + path_text(corrupt);
    } else {
        note = "原文件改名保留失败（" + moved.error().text() + "），仍在 " + path_text(path);
    }
    result.warning = "能效统计文件解析失败，累计数据从零重新开始；" + note + ": " + parsed.error().text();
    return result;
}

std::expected<void, OsError> write_power_stats_file(const std::filesystem::path& path, const PowerStats& stats) {
    const std::filesystem::path temporary = with_suffix(path, ".tmp");
    // The data is written and synced to a side file first, so the rename swaps the whole new
    // content in at once and the target is never left half written.
    if (auto written = write_file_flushed(temporary, serialize_power_stats(stats)); !written) return written;
    // A reader that has the file open (the settings program showing the
    // totals) can refuse the replace for a moment; try a few times.
    auto renamed = rename_replacing(temporary, path);
    // Retries stop on success, after kRenameAttempts, or when the side file is not found, since a
    // later rename could not find it either.
    for (int attempt = 1; !renamed && attempt < kRenameAttempts && !renamed.error().not_found(); ++attempt) {
        std::this_thread::sleep_for(kRenameRetryDelay);
        renamed = rename_replacing(temporary, path);
    }
    return renamed;
}

}  // namespace veilmark
