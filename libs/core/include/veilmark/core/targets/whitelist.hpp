// Exceptions from hiding, freezing (and efficiency mode) and muting.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "veilmark/common/config.hpp"

namespace veilmark {

// Which flag of a whitelist rule a check tests.
enum class WhitelistKind : std::uint8_t {
    Hide = 0,    // ignore_hide
    Freeze = 1,  // ignore_freeze (also keeps a process out of efficiency mode)
    Mute = 2,    // ignore_mute
};

// Executable names that are exempt whatever the configured whitelist says.
struct BuiltinWhitelistEntry {
    std::array<std::string_view, 2> names;
};

// The agent itself: never frozen, never put into efficiency mode.
inline constexpr BuiltinWhitelistEntry kCoreWhitelistEntry{{"Veilmark.exe", "core.exe"}};

// True when the process (its image path and executable name) is exempt for
// the kind: the built-in entry (freeze only), then the first rule in order
// whose flag for the kind is set and whose text or pattern matches the name
// (by_name) or the path.
bool match_whitelist(std::span<const WhitelistRule> rules, std::string_view path,
                     std::string_view name, WhitelistKind kind);

// True when some rule exempts from freezing by path, so that a freeze check
// needs the image paths of the processes.
bool whitelist_needs_image_paths(std::span<const WhitelistRule> rules);

}  // namespace veilmark
