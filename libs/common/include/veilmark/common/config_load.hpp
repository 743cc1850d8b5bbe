// Loading config.json: the file handling with its two repairs (a file that
// cannot be converted is set aside as ".bad", a file of a newer schema is
// copied to a ".bak" first), and the lenient conversion from JSON shared by
// both programs (null stripping, reading, legacy migration, normalisation).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark {

// The error of loading and saving the configuration.
struct ConfigError {
    // The file system refused: the system's error text and the path concerned.
    struct Io {
        std::string error;
        std::filesystem::path path;
    };
    // The text was not JSON, or the JSON was not a configuration.
    struct Json {
        json::Error error;
    };
    std::variant<Io, Json> detail;

    static ConfigError io(std::string error, std::filesystem::path path) {
        return ConfigError{Io{std::move(error), std::move(path)}};
    }
    static ConfigError json(json::Error error) { return ConfigError{Json{std::move(error)}}; }
    [[nodiscard]] bool is_io() const { return std::holds_alternative<Io>(detail); }
    [[nodiscard]] bool is_json() const { return std::holds_alternative<Json>(detail); }
};

// "配置文件读写错误: {e}（路径: {path}）" or "配置文件 JSON 解析错误: {e}".
std::string format_config_error(const ConfigError& error);

enum class LoadOutcome : std::uint8_t {
    Fallback = 0,     // not convertible: defaults in use, the file was set aside
    NewerSchema = 1,  // written by a newer schema: used as understood, backup attempted
    Loaded = 2,       // normal load, also when the file does not exist
};

struct LoadReport {
    Config config;
    LoadOutcome outcome = LoadOutcome::Loaded;
    // The message for the user and the log; empty for `Loaded`.
    std::string note;
};

// Reads, converts, repairs and checks the file. Writes to the disk only to
// set an unconvertible file aside or to back up a newer one; never creates
// the file itself. A missing file gives the defaults. Waits up to
// `lock_wait` for a save under way (kConfigLockTimeout when not given),
// then reads without the lock.
std::expected<LoadReport, ConfigError> load_config_file(const std::filesystem::path& path);
std::expected<LoadReport, ConfigError> load_config_file(const std::filesystem::path& path,
                                                        std::chrono::milliseconds lock_wait);

// The text of the file, read while no save of it is under way, for readers
// that do their own conversion (a save of the other program then never
// finds the file held open). A missing file, an unreadable file and one
// that is not UTF-8 are `Io` errors. Nothing is written.
std::expected<std::string, ConfigError> read_config_text(const std::filesystem::path& path);

// A parsed configuration value to `Config`: later duplicate keys win, nulls
// are removed, the value is read, then legacy keys are migrated and every
// word and range normalised.
std::expected<Config, ConfigError> load_config_lenient(json::Value value);

// Text to `Config` (a syntax error is a `Json` error), then as above.
std::expected<Config, ConfigError> parse_config_value(std::string_view text);

// "v3.0.0.0" → 3, 0, 0, 0. Blanks around it and any leading "v" or "V" are
// ignored; every dot-separated part must be an unsigned 64-bit decimal
// number (one leading "+" allowed); otherwise none.
std::optional<std::vector<std::uint64_t>> parse_schema_version(std::string_view text);

// The migration and normalisation steps on a freshly read configuration
// (part of `load_config_lenient`).
void migrate_and_normalize(Config& config);

}  // namespace veilmark
