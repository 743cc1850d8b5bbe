#include "veilmark/update_client/service_url.hpp"

#include <charconv>

#include "veilmark/common/config_words.hpp"
#include "veilmark/update_client/relvio_client.hpp"

namespace veilmark::update_client {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

// Where the user information ("user:pw@") of the authority that `text`
// begins with ends; 0 when there is none. The authority ends where a path,
// query or fragment begins, exactly as an address is read: its user
// information may hold any other character.
std::size_t userinfo_end(std::string_view text) {
    const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    return at == std::string_view::npos ? 0 : at + 1;
}

// A refused base address as an error shows it: without what stands before
// the last "@" ahead of the first "/", "?" or "#" of its authority, with or
// without a scheme.
std::string shown_base_url(std::string_view base_url) {
    if (base_url.find("://") != std::string_view::npos) return without_userinfo(base_url);
    return std::string(base_url.substr(userinfo_end(base_url)));
}

}  // namespace

std::expected<std::string, RelvioError> accept_base_url(std::string_view base_url) {
    std::string_view trimmed = trim_white_space(base_url);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto invalid = [&] {
        return std::unexpected(RelvioError::of(RelvioError::Kind::InvalidBaseUrl, shown_base_url(base_url)));
    };
    if (trimmed.starts_with("https://")) return std::string(trimmed);
    if (!trimmed.starts_with("http://")) return invalid();
    // Plain http carries requests and replies readable and changeable on the
    // way; it is only good for a service on this machine.
    const std::optional<UrlParts> parts = split_url(trimmed);
    if (!parts || !is_loopback_host(parts->host)) return invalid();
    return std::string(trimmed);
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

std::string query_string(const std::vector<QueryPair>& query) {
    std::string out;
    for (const QueryPair& pair : query) {
        if (!pair.value) continue;
        if (!out.empty()) out += '&';
        out += form_urlencode(pair.name);
        out += '=';
        out += form_urlencode(*pair.value);
    }
    return out;
}

std::optional<UrlParts> split_url(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(url.substr(0, scheme_end));
    std::string_view after = url.substr(scheme_end + 3);
    const std::size_t authority_end = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, authority_end);
    if (authority_end != std::string_view::npos) parts.rest = std::string(after.substr(authority_end));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.userinfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = std::string(authority.substr(1, close - 1));
        std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':') return std::nullopt;
            port_text = tail.substr(1);
            if (port_text.empty()) return std::nullopt;
        }
    } else {
        const std::size_t colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return std::nullopt;
        }
    }
    if (parts.host.empty()) return std::nullopt;
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        parts.port = static_cast<std::uint16_t>(value);
    }
    return parts;
}

std::string without_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t separator = text.find("://");
        if (separator == std::string_view::npos) break;
        out.append(text.substr(0, separator + 3));
        text.remove_prefix(separator + 3);
        // Where the address ends earlier inside a sentence, more than the
        // user information may go.
        text.remove_prefix(userinfo_end(text));
    }
    out.append(text);
    return out;
}

bool is_loopback_host(std::string_view host) {
    const std::string lower = ascii_lower(host);
    return lower == "127.0.0.1" || lower == "::1" || lower == "localhost";
}

}  // namespace veilmark::update_client
