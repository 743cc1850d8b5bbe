// Saving the tray menu's auto-hide switch into config.json without losing
// what the settings program saved since core last loaded the file.
#pragma once

#include <expected>
#include <filesystem>

#include "veilmark/common/config.hpp"
#include "veilmark/common/config_load.hpp"

namespace veilmark {

// Reads the file's current document, changes only
// `setting.auto_hide_enabled` to `enabled` and writes the document back
// (stamped with the schema version, through "<name>.tmp" and a rename,
// under the save lock). When the file is missing, unreadable, not a
// configuration document, without a `setting` object or of a newer schema,
// core's own copy `config` is saved whole instead.
std::expected<void, ConfigError> save_auto_hide_switch(const std::filesystem::path& path, const Config& config,
                                                       bool enabled);

}  // namespace veilmark
