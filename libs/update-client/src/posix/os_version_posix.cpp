// Builds for other systems than Windows: no version to read.
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/os_version_line.hpp"

namespace veilmark::update_client {

std::optional<OsVersion> read_os_version() { return std::nullopt; }

std::string os_version_text() { return std::string(kOsVersionFallback); }

}  // namespace veilmark::update_client
