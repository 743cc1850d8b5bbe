// The lock that keeps saves and loads of one configuration file apart, in
// this process and between the two programs: a named lock whose name comes
// from the file's final path ("Veilmark_ConfigSave_" and a hash of the
// lower-cased `final_path`), so both programs meet on the same name however
// each spells the path (short or long names, letter case).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "veilmark/common/file_system.hpp"

namespace veilmark {

// How long a save or load waits for another one on the same file.
inline constexpr std::chrono::milliseconds kConfigLockTimeout{10000};

// "Veilmark_ConfigSave_" followed by 16 hexadecimal digits.
std::string config_lock_name(const std::filesystem::path& file);

std::expected<NamedLock, OsError> lock_config_file(const std::filesystem::path& file);

}  // namespace veilmark
