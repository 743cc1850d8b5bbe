#include "veilmark/core/agent/auto_hide_save.hpp"

#include <optional>
#include <string>

#include "veilmark/common/config_file_lock.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"

namespace veilmark {

namespace {

// The read error of a file that is not UTF-8 (as the loader words it).
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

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

// What becomes of the file's text: the document with the switch changed,
// core's copy instead (`edited` empty), or, for a text that start-up and
// reload would set aside because it is no configuration at all, the JSON
// error that says why.
struct Edit {
    std::optional<std::string> edited;
    std::optional<json::Error> unusable;
};

Edit edit_document(const std::string& text, bool enabled) {
    auto document = json::parse(text);
    if (!document) return Edit{std::nullopt, std::move(document.error())};
    json::keep_last_duplicates(*document);
    // Only a document the loader accepts is worth keeping.
    if (auto loaded = load_config_lenient(*document); !loaded) {
        if (const auto* error = std::get_if<ConfigError::Json>(&loaded.error().detail))
            return Edit{std::nullopt, error->error};
        return {};
    }
    if (!document->is_object() || newer_schema(*document)) return {};
    json::Value* setting = nullptr;
    for (json::Member& member : document->as_object())
        if (member.key == "setting") setting = &member.value;
    if (!setting || !setting->is_object()) return {};
    set_member(*setting, "auto_hide_enabled", enabled);
    set_member(*document, "version", std::string(kDefaultConfigVersion));
    return Edit{json::write_pretty(*document), std::nullopt};
}

std::expected<std::string, ConfigError> whole_copy(const Config& config, bool enabled) {
    Config copy = config;
    copy.setting.auto_hide_enabled = enabled;
    copy.version = std::string(kDefaultConfigVersion);
    auto document = serialize_config(copy);
    if (!document) return std::unexpected(ConfigError::json(std::move(document.error())));
    return std::move(*document);
}

// Written with the save lock already held by the caller.
std::expected<void, ConfigError> write_document(const std::filesystem::path& path, const std::string& document) {
    if (const std::filesystem::path folder = path.parent_path(); !folder.empty()) {
        if (auto made = create_folders(folder); !made) return std::unexpected(ConfigError::io(made.error().text(), folder));
    }
    const std::filesystem::path temporary = path_with_suffix(path, ".tmp");
    if (auto written = write_file_flushed(temporary, document); !written)
        return std::unexpected(ConfigError::io(written.error().text(), temporary));
    if (auto renamed = rename_replacing(temporary, path); !renamed) {
        (void)remove_file(temporary);
        return std::unexpected(ConfigError::io(renamed.error().text(), path));
    }
    return {};
}

AutoHideSaveError failed(ConfigError error) { return AutoHideSaveError{false, std::move(error)}; }
AutoHideSaveError skipped(std::string reason, const std::filesystem::path& path) {
    return AutoHideSaveError{true, ConfigError::io(std::move(reason), path)};
}

}  // namespace

std::expected<AutoHideSaved, AutoHideSaveError> save_auto_hide_switch(const std::filesystem::path& path, const Config& config,
                                                             bool enabled) {
    return save_auto_hide_switch(path, config, enabled, {});
}

std::expected<AutoHideSaved, AutoHideSaveError> save_auto_hide_switch(const std::filesystem::path& path, const Config& config,
                                                             bool enabled, const std::function<void()>& after_read) {
    // One hold of the lock from the read to the rename: a save of the
    // settings program either lands before the read (and is kept) or waits
    // until this save is in place (and wins). The lock is not re-entrant on
    // every system, so nothing below takes it again.
    auto lock = lock_config_file(path);
    if (!lock) return std::unexpected(failed(ConfigError::io(lock.error().text(), path)));

    std::optional<std::string> document;
    AutoHideSaved saved;
    auto bytes = read_file_bytes(path);
    if (bytes) {
        if (!is_valid_utf8(*bytes)) return std::unexpected(skipped(std::string(kNotUtf8), path));
        Edit edit = edit_document(*bytes, enabled);
        if (edit.unusable) {
            // Set aside as start-up and reload do, so that the hand-edited
            // text is not lost under core's copy; when that fails, nothing
            // is written over it.
            const std::filesystem::path target = path_with_suffix(path, ".bad");
            if (auto renamed = rename_replacing(path, target); !renamed)
                return std::unexpected(skipped(renamed.error().text(), path));
            saved.set_aside = SetAside{target, ConfigError::json(std::move(*edit.unusable))};
        }
        document = std::move(edit.edited);
    } else if (!bytes.error().not_found()) {
        return std::unexpected(skipped(bytes.error().text(), path));
    }
    if (after_read) after_read();

    if (!document) {
        auto copy = whole_copy(config, enabled);
        if (!copy) return std::unexpected(failed(std::move(copy.error())));
        document = std::move(*copy);
    }
    if (auto written = write_document(path, *document); !written) return std::unexpected(failed(std::move(written.error())));
    return saved;
}

}  // namespace veilmark
