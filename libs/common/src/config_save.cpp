/*
 * Writes a Config to disk as JSON stamped with the default version. The target is replaced only by
 * renaming a flushed temporary file over it while the config file lock is held. Missing parent
 * folders are created first, and every failure is returned as a ConfigError naming the path
 * involved.
 */
#include "veilmark/common/config_save.hpp"

#include <optional>

#include "veilmark/common/config_file_lock.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/file_system.hpp"

namespace veilmark {
namespace {

std::expected<std::string, json::Error> stamped_document(const Config& config) {
    // Copies the config only when its version differs, so the caller's value is never modified.
    if (config.version == kDefaultConfigVersion) return serialize_config(config);
    Config copy = config;
    copy.version = std::string(kDefaultConfigVersion);
    return serialize_config(copy);
}

}  // namespace

std::expected<void, ConfigError> save_config_file(const Config& config, const std::filesystem::path& path) {
    auto document = stamped_document(config);
    if (!document) return std::unexpected(ConfigError::json(std::move(document.error())));

    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        if (auto made = create_folders(folder); !made)
            return std::unexpected(ConfigError::io(made.error().text(), folder));
    }

    auto lock = lock_config_file(path);
    if (!lock) return std::unexpected(ConfigError::io(lock.error().text(), path));

    std::filesystem::path temporary = path;
    // The temporary sits beside the target (config.json gives config.json.tmp), so the rename
    // stays within one folder.
    temporary += path_from_utf8(".tmp").native();
    if (auto written = write_file_flushed(temporary, *document); !written)
        return std::unexpected(ConfigError::io(written.error().text(), temporary));

    // When the rename fails, the temporary is removed before the error is reported.
    if (auto renamed = rename_replacing(temporary, path); !renamed) {
        (void)remove_file(temporary);
        return std::unexpected(ConfigError::io(renamed.error().text(), path));
    }
    return {};
}

}  // namespace veilmark
