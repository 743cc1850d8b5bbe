/*
 * Turns OS version data into text: it maps a numeric version to a release name and reduces
 * captured command output to one trimmed line or a fallback.
 */
#include "veilmark/update_client/os_version.hpp"

#include "veilmark/common/config_words.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/update_client/os_version_line.hpp"

namespace veilmark::update_client {

namespace {

constexpr std::uint32_t kFirstWindows11Build = 22000;

}  // namespace

std::string platform_version_for(const OsVersion& version) {
    // Windows 10 and 11 both report 10.0, so the build decides: 10.0.22631 gives "11" and
    // 10.0.19045 gives "10".
    if (version.major == 10 && version.minor == 0) return version.build >= kFirstWindows11Build ? "11" : "10";
    if (version.major == 6) {
        if (version.minor == 1) return "7";
        if (version.minor == 2) return "8";
        if (version.minor == 3) return "8.1";
    }
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build);
}

std::string os_version_line(std::string_view captured_output) {
    // Bytes that are not valid UTF-8 are converted lossily before trimming; empty or
    // white-space-only output gives kOsVersionFallback.
    const std::string text = utf8_lossy(captured_output);
    const std::string_view line = trim_white_space(text);
    return line.empty() ? std::string(kOsVersionFallback) : std::string(line);
}

}  // namespace veilmark::update_client
