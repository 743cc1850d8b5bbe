// Saving the tray menu's auto-hide switch into config.json without losing
// what the settings program saved since core last loaded the file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "veilmark/common/config.hpp"
#include "veilmark/common/config_load.hpp"

namespace veilmark {

// Why the switch did not reach the file.
struct AutoHideSaveError {
    // The file exists but could not be read (another encoding, held open by
    // another program, access denied): nothing was written over it.
    bool skipped = false;
    ConfigError error;
};

// A file that was no configuration (not JSON, or JSON that the loader
// cannot convert) and was set aside before the save.
struct SetAside {
    std::filesystem::path target;  // "<name>.bad"
    ConfigError error;             // why it could not be used
};

struct AutoHideSaved {
    std::optional<SetAside> set_aside;
};

// Under the save lock, held once from the read to the rename: reads the
// file's current document, changes only `setting.auto_hide_enabled` to
// `enabled` and writes the document back (stamped with the schema version,
// through "<name>.tmp" and a rename). When the file is missing, is not a
// configuration document, has no `setting` object or is of a newer schema,
// core's own copy `config` is saved whole instead; a file that start-up
// and reload would set aside (not JSON, or not convertible) is first
// renamed to "<name>.bad" as they do, and left alone (`skipped`) when that
// rename fails. A file that exists but cannot be read is left alone
// (`skipped`).
std::expected<AutoHideSaved, AutoHideSaveError> save_auto_hide_switch(const std::filesystem::path& path, const Config& config,
                                                             bool enabled);

// The same, calling `after_read` once the file has been read, with the lock
// still held (tests use it to land a save of their own in between).
std::expected<AutoHideSaved, AutoHideSaveError> save_auto_hide_switch(const std::filesystem::path& path, const Config& config,
                                                             bool enabled, const std::function<void()>& after_read);

}  // namespace veilmark
