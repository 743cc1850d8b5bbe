// The page's content security policy and the per-response style nonces of
// the index page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/random_source.hpp"

namespace veilmark::config {

// Placeholders in the built index page.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VEILMARK_STYLE_NONCE__";
inline constexpr std::string_view kShellPlaceholder = "__VEILMARK_SHELL__";

// "http://127.0.0.1:P"
std::string local_origin(std::uint16_t port);

// The policy line; each nonce adds "'nonce-N'" to style-src, in order.
std::string content_security_policy(std::uint16_t port, const std::vector<std::uint64_t>& style_nonces);

struct PreparedPage {
    std::string html;
    std::vector<std::uint64_t> style_nonces;
};

// Every style-nonce placeholder becomes a fresh random number (one per
// occurrence, in decimal); the shell placeholder becomes "1" (the page runs
// inside the settings program's window).
PreparedPage prepare_index_page(std::string_view html, const RandomSource& random);

}  // namespace veilmark::config
