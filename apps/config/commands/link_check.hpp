// Which links the page may have the shell open: web pages over https, mail
// links and Windows settings pages, nothing else.
#pragma once

#include <array>
#include <string_view>

namespace veilmark::config {

// Tested in this order, with exact letter case and nothing trimmed.
inline constexpr std::array<std::string_view, 3> kAllowedLinkPrefixes = {"https://", "mailto:", "ms-settings:"};

// True when the link begins with an allowed prefix and holds no control
// character (C0, DEL or C1) and no double quote: such characters could end
// the link early or add arguments where a protocol handler's command line
// takes it in quotes.
bool external_link_allowed(std::string_view url);

}  // namespace veilmark::config
