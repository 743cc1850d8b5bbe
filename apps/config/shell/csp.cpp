/*
 * Builds the page's content security policy and prepares the index page for one response.
 * prepare_index_page replaces each style-nonce placeholder with a fresh random number and records
 * it. content_security_policy then lists those same numbers under style-src, so the policy must be
 * built from the page returned for that same response.
 */
#include "shell/csp.hpp"

namespace veilmark::config {

std::string local_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string content_security_policy(std::uint16_t port, const std::vector<std::uint64_t>& style_nonces) {
    std::string policy = "default-src 'self'; connect-src 'self' ipc: " + local_origin(port) +
                         "; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
    for (std::uint64_t nonce : style_nonces) policy += " 'nonce-" + std::to_string(nonce) + "'";
    policy += "; script-src 'self'";
    return policy;
}

namespace {

// Replaces every occurrence of `from`, calling `to` once per occurrence.
template <typename MakeText>
std::string replace_each(std::string_view text, std::string_view from, MakeText&& to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        // Searching resumes just past the previous match, so matches never overlap; for example
        // "aXXb" with from "X" gives "a", new text, new text, "b".
        std::size_t found = text.find(from, start);
        if (found == std::string_view::npos) break;
        out.append(text.substr(start, found - start));
        out.append(to());
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

PreparedPage prepare_index_page(std::string_view html, const RandomSource& random) {
    PreparedPage page;
    // The lambda runs once per placeholder in page order, so style_nonces lists the numbers in the
    // order they appear in the html.
    std::string with_nonces = replace_each(html, kStyleNoncePlaceholder, [&] {
        std::uint64_t nonce = random_u64(random);
        page.style_nonces.push_back(nonce);
        return std::to_string(nonce);
    });
    page.html = replace_each(with_nonces, kShellPlaceholder, [] { return std::string("1"); });
    return page;
}

}  // namespace veilmark::config
