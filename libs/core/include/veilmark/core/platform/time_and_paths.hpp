// Clock and path helpers that need no Windows API.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace veilmark {

// Whole seconds since 1970-01-01 UTC of the system clock; 0 when the clock
// reads earlier than that.
std::uint64_t unix_now_secs();
std::uint64_t unix_secs_of(std::chrono::system_clock::time_point time);

// The same path with the suffix appended to its file name:
// "data/stats.json" with ".tmp" gives "data/stats.json.tmp".
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace veilmark
