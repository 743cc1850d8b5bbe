// whitelist_builtins and backdrop_kind: fixed facts the page asks for once
// while it starts.
#include <charconv>

#include "commands/settings_commands.hpp"
#include "veilmark/core/targets/whitelist.hpp"

namespace veilmark::config {

// Returns an array with a single entry, {"key":"core","names":[...]}, whose names keep their
// whitelist order.
json::Value whitelist_builtins() {
    json::Value names = json::make_array();
    for (std::string_view name : kCoreWhitelistEntry.names) names.push(json::Value(name));
    json::Value entry = json::make_object();
    entry.add("key", json::Value("core"));
    entry.add("names", std::move(names));
    json::Value entries = json::make_array();
    entries.push(std::move(entry));
    return entries;
}

// Looks for "10.0." anywhere in the text and reads the digits after it as the build:
// "10.0.22631.1" gives 22631, at least 22000, so mica; "10.0.19045" gives solid.
std::string_view backdrop_for_version(std::string_view version_text) {
    constexpr std::string_view kPrefix = "10.0.";
    constexpr std::uint32_t kFirstMicaBuild = 22000;
    const std::size_t at = version_text.find(kPrefix);
    if (at == std::string_view::npos) return kBackdropSolid;
    const std::string_view rest = version_text.substr(at + kPrefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    std::uint32_t build = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, build);
    // No digits, or a number too large for 32 bits, falls back to solid.
    if (digits == 0 || error != std::errc{} || end != rest.data() + digits) return kBackdropSolid;
    return build >= kFirstMicaBuild ? kBackdropMica : kBackdropSolid;
}

std::string_view backdrop_kind(bool window_translucent, const std::function<std::string()>& version_text) {
    // version_text is called only when the window is translucent.
    if (!window_translucent) return kBackdropSolid;
    return backdrop_for_version(version_text());
}

}  // namespace veilmark::config
