// Facts about the running operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veilmark::update_client {

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

// The version as the native layer reports it; none when it cannot be read.
std::optional<OsVersion> read_os_version();

// The platform version announced to the update service: "11", "10", "8.1",
// "8", "7", or major.minor.build.
std::string platform_version_for(const OsVersion& version);

// The system's version line as `cmd /c ver` prints it, trimmed; "Windows"
// when it cannot be run or prints nothing. Runs the interpreter every call.
std::string os_version_text();

}  // namespace veilmark::update_client
