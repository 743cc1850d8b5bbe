// The few pieces of logging that differ between Windows and the host build.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "veilmark/core/log/log.hpp"

namespace veilmark::log_platform {

// The local time now, to the second.
log_detail::LocalDateTime local_now();

// Appends the bytes to the file in one write, creating the file when missing.
// The file is shared for reading, writing and deleting while open. Failures
// are ignored.
void append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace veilmark::log_platform
