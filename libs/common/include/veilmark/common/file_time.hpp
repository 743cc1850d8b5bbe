// When a file was last written, read from the system itself: the standard
// library rounds the time to whole seconds on some platforms. The Windows
// and POSIX bodies live with the other file-system wrappers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace veilmark {

// When the file was last written, in milliseconds since 1970-01-01 UTC, to
// the full resolution the file system keeps; none when it cannot be read.
std::optional<std::int64_t> last_write_time_ms(const std::filesystem::path& path);

}  // namespace veilmark
