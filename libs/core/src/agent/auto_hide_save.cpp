#include "veilmark/core/agent/auto_hide_save.hpp"

#include <optional>
#include <string>

#include "veilmark/common/config_file_lock.hpp"
#include "veilmark/common/config_save.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"

namespace veilmark {

namespace {

bool newer_schema(const json::Value& document) {
    const json::Value* version = document.find("version");
    if (!version || !version->is_string()) return false;
    const auto file_version = parse_schema_version(version->as_string());
    const auto current_version = parse_schema_version(kDefaultConfigVersion);
    return file_version && current_version && *file_version > *current_version;
}

void set_member(json::Value& object, std::string_view key, json::Value value) {
    for (json::Member& member : object.as_object()) {
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    }
    object.add(std::string(key), std::move(value));
}

// The stored document with the switch changed; none when core's copy must
// be saved instead.
std::optional<std::string> edited_document(const std::filesystem::path& path, bool enabled) {
    auto text = read_config_text(path);
    if (!text) return std::nullopt;
    auto document = json::parse(*text);
    if (!document || !document->is_object()) return std::nullopt;
    json::keep_last_duplicates(*document);
    if (newer_schema(*document)) return std::nullopt;
    // Only a document the loader accepts is worth keeping.
    if (!load_config_lenient(*document)) return std::nullopt;
    json::Value* setting = nullptr;
    for (json::Member& member : document->as_object())
        if (member.key == "setting") setting = &member.value;
    if (!setting || !setting->is_object()) return std::nullopt;
    set_member(*setting, "auto_hide_enabled", enabled);
    set_member(*document, "version", std::string(kDefaultConfigVersion));
    return json::write_pretty(*document);
}

std::expected<void, ConfigError> write_document(const std::filesystem::path& path, const std::string& document) {
    auto lock = lock_config_file(path);
    if (!lock) return std::unexpected(ConfigError::io(lock.error().text(), path));
    const std::filesystem::path temporary = path_with_suffix(path, ".tmp");
    if (auto written = write_file_flushed(temporary, document); !written)
        return std::unexpected(ConfigError::io(written.error().text(), temporary));
    if (auto renamed = rename_replacing(temporary, path); !renamed) {
        (void)remove_file(temporary);
        return std::unexpected(ConfigError::io(renamed.error().text(), path));
    }
    return {};
}

}  // namespace

std::expected<void, ConfigError> save_auto_hide_switch(const std::filesystem::path& path, const Config& config,
                                                       bool enabled) {
    if (auto document = edited_document(path, enabled)) return write_document(path, *document);
    Config copy = config;
    copy.setting.auto_hide_enabled = enabled;
    return save_config_file(copy, path);
}

}  // namespace veilmark
