// Loading config.json from disk: reading, the repair branch for content that
// cannot be converted, and the schema check with its backup.
#include <algorithm>

#include "veilmark/common/config_file_lock.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_words.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark {
namespace {

// The I/O error text of a file that is not valid UTF-8.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Appends to the whole file name rather than replacing its extension: config.json with ".bad"
// gives config.json.bad.
std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path out = file;
    out += path_from_utf8(suffix).native();
    return out;
}

// At most 32 characters of the version as read; ASCII letters, digits, "-",
// "." and "_" kept, every other character replaced by one "_".
std::string backup_tag(std::string_view version) {
    std::string tag;
    std::size_t characters = 0;
    // Steps over whole UTF-8 sequences by their lead byte, so each multi-byte character costs one
    // "_"; for example "v2.0 β" gives "v2.0__", the space and the two-byte β each becoming one
    // "_".
    for (std::size_t i = 0; i < version.size() && characters < 32; ++characters) {
        const auto c = static_cast<unsigned char>(version[i]);
        std::size_t length = 1;
        if (c >= 0xF0) length = 4;
        else if (c >= 0xE0) length = 3;
        else if (c >= 0xC0) length = 2;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        tag.push_back(kept ? static_cast<char>(c) : '_');
        i += length;
    }
    return tag;
}

// Missing trailing parts count as 0, so 1.2 equals 1.2.0 and 1.10 is newer than 1.9; equal
// versions are not newer.
bool is_newer(const std::vector<std::uint64_t>& file, const std::vector<std::uint64_t>& current) {
    const std::size_t length = std::max(file.size(), current.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t a = i < file.size() ? file[i] : 0;
        const std::uint64_t b = i < current.size() ? current[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

// Renames the unreadable file to name.bad, replacing an earlier one, and returns section-default
// settings with a Fallback outcome; the note adds either the backup path or why the rename failed.
LoadReport set_aside(const std::filesystem::path& path, json::Error error) {
    const std::string error_text = format_config_error(ConfigError::json(std::move(error)));
    const std::filesystem::path target = with_suffix(path, ".bad");
    LoadReport report{Config::section_default(), LoadOutcome::Fallback, {}};
    if (auto renamed = rename_replacing(path, target))
        report.note = error_text + "（原文件已备份为 " + path_text(target) + "）";
    else
        report.note = error_text + "（备份原文件失败，随后的保存会将其覆盖: " + renamed.error().text() + "）";
    return report;
}

// The bytes read as UTF-8 text; else the I/O error text.
std::expected<std::string, std::string> utf8_text(std::expected<std::string, OsError> bytes) {
    // Bytes that are not valid UTF-8 give kNotUtf8 as their error text.
    if (!bytes) return std::unexpected(bytes.error().text());
    if (!is_valid_utf8(*bytes)) return std::unexpected(std::string(kNotUtf8));
    return std::move(*bytes);
}

// Acts only when both versions parse and the file's is newer; an unparseable version loads without
// a note. The file is copied, not moved: version "2.1" gives config.json.2.1.bak and the original
// stays in place.
void check_schema(const std::filesystem::path& path, LoadReport& report) {
    const std::string& version = report.config.version;
    const auto file_version = parse_schema_version(version);
    const auto current_version = parse_schema_version(kDefaultConfigVersion);
    if (!file_version || !current_version || !is_newer(*file_version, *current_version)) return;

    const std::filesystem::path backup = with_suffix(path, "." + backup_tag(version) + ".bak");
    std::string note = "配置来自更高的 schema 版本（" + version + " > " + std::string(kDefaultConfigVersion) +
                       "），本程序不认识的设置项会在下次保存时丢失，";
    if (auto copied = copy_file_replacing(path, backup))
        note += "已留底为 " + path_text(backup);
    else
        note += "且留底失败: " + copied.error().text();
    report.outcome = LoadOutcome::NewerSchema;
    report.note = std::move(note);
}

}  // namespace

std::string format_config_error(const ConfigError& error) {
    if (const auto* io = std::get_if<ConfigError::Io>(&error.detail))
        return "配置文件读写错误: " + io->error + "（路径: " + path_text(io->path) + "）";
    return "配置文件 JSON 解析错误: " + std::get<ConfigError::Json>(error.detail).error.text();
}

// Trims white space, drops every leading v or V, then reads dot-separated parts, each with an
// optional leading "+" and digits only; "v1.+2.3" gives {1, 2, 3}, while "1..2", "1.2-beta" or an
// overflowing part give nullopt.
std::optional<std::vector<std::uint64_t>> parse_schema_version(std::string_view text) {
    std::string_view rest = trim_white_space(text);
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::vector<std::uint64_t> parts;
    for (;;) {
        const std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // value * 10 + digit stays at or below UINT64_MAX exactly when value ≤ (UINT64_MAX -
            // digit) / 10.
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

std::expected<std::string, ConfigError> read_config_text(const std::filesystem::path& path) {
    // Holds the lock, if acquired, until return; the read proceeds whether or not it was acquired.
    auto lock = lock_config_file(path);
    auto text = utf8_text(read_file_bytes(path));
    if (!text) return std::unexpected(ConfigError::io(std::move(text.error()), path));
    return std::move(*text);
}

std::expected<LoadReport, ConfigError> load_config_file(const std::filesystem::path& path) {
    return load_config_file(path, kConfigLockTimeout);
}

std::expected<LoadReport, ConfigError> load_config_file(const std::filesystem::path& path,
                                                        std::chrono::milliseconds lock_wait) {
    // Held while reading and repairing, so that a save of the other program
    // cannot land between reading a bad file and moving it aside. When the
    // lock cannot be had, the load goes on without it.
    auto lock = NamedLock::acquire(config_lock_name(path), lock_wait);

    auto read = read_file_bytes(path);
    // A missing file is not an error: it loads section-default settings with no note. Any other
    // read failure is returned as an I/O error.
    if (!read && read.error().not_found()) return LoadReport{Config::section_default(), LoadOutcome::Loaded, {}};
    auto bytes = utf8_text(std::move(read));
    if (!bytes) return std::unexpected(ConfigError::io(std::move(bytes.error()), path));

    auto value = json::parse(*bytes);
    // Text that does not parse and JSON that does not convert both take the set-aside path, ending
    // in a Fallback report rather than an error.
    if (!value) return set_aside(path, std::move(value.error()));
    auto config = load_config_lenient(std::move(*value));
    if (!config) return set_aside(path, std::move(std::get<ConfigError::Json>(config.error().detail).error));

    LoadReport report{std::move(*config), LoadOutcome::Loaded, {}};
    // May turn the outcome into NewerSchema and replace the note.
    check_schema(path, report);
    return report;
}

}  // namespace veilmark
