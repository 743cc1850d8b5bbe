// Saving config.json: the schema version is stamped, the whole document is
// written to "<name>.tmp" beside the target, flushed, and renamed over the
// target. Saves of the same file (and loads, see config_load.hpp) are
// serialised across threads and processes by a named lock, so that two
// writers never share the temporary file.
#pragma once

#include <expected>
#include <filesystem>

#include "veilmark/common/config.hpp"
#include "veilmark/common/config_load.hpp"

namespace veilmark {

// Writes `config` (its `version` replaced by the current schema version; the
// caller's value is not changed). Succeeds only when the new document is in
// place under the target name.
std::expected<void, ConfigError> save_config_file(const Config& config, const std::filesystem::path& path);

}  // namespace veilmark
