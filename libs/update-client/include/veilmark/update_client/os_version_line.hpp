// Turning what `cmd /c ver` printed into the version line.
#pragma once

#include <string>
#include <string_view>

namespace veilmark::update_client {

inline constexpr std::string_view kOsVersionFallback = "Windows";

// The output read as UTF-8 (invalid sequences replaced), white space trimmed
// at both ends; "Windows" when nothing is left.
std::string os_version_line(std::string_view captured_output);

}  // namespace veilmark::update_client
