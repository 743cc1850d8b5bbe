/*
 * Reads proxy settings from environment variables and picks a proxy for each URL.
 * read_proxy_environment looks up HTTP_PROXY, HTTPS_PROXY and ALL_PROXY in lower case and then
 * upper case, and parses each into a host, a port and optional credentials. It also splits
 * NO_PROXY into normalized host entries, and any unusable proxy value fails the whole read.
 * proxy_for_url then skips the proxy for hosts matching a NO_PROXY entry, and otherwise prefers
 * the proxy for the URL's own scheme over ALL_PROXY. The lookup is passed in, and
 * process_environment is the getenv-backed one.
 */
#include "veilmark/update_client/proxy_environment.hpp"

#include <cstdlib>

#include "veilmark/common/config_words.hpp"
#include "veilmark/update_client/service_url.hpp"

namespace veilmark::update_client {

namespace {

// Value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded, so "%zz" or a "%4" at the end is
        // copied as is; "p%40ss" gives "p@ss".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The lower-case name is tried first; a value that is empty or only white space counts as unset,
// and a value found is returned trimmed.
std::optional<std::string> lookup_either_case(const EnvironmentLookup& lookup, std::string_view upper) {
    const std::string lower = ascii_lower(upper);
    for (const std::string& name : {lower, std::string(upper)}) {
        if (auto value = lookup(name); value && !trim_white_space(*value).empty()) {
            return std::string(trim_white_space(*value));
        }
    }
    return std::nullopt;
}

std::expected<ProxyServer, std::string> parse_proxy(std::string_view variable, std::string_view value) {
    const std::string with_scheme =
        value.find("://") == std::string_view::npos ? "http://" + std::string(value) : std::string(value);
    const std::optional<UrlParts> parts = split_url(with_scheme);
    // The texts name the variable only: any piece of its value may be a
    // password (a value like "user:secret@https://host" puts it before the
    // scheme).
    const std::string name(variable);
    // Any path other than "/" makes the value unusable.
    if (!parts || (!parts->rest.empty() && parts->rest != "/")) {
        return std::unexpected(name + " does not hold a usable proxy address");
    }
    if (parts->scheme != "http") return std::unexpected(name + ": only plain http proxies are supported");
    ProxyServer server;
    server.host = parts->host;
    // Port 80 is used when the address names none.
    server.port = parts->port.value_or(80);
    if (!parts->userinfo.empty()) {
        // Userinfo is split at its first colon, so "u:p%3Ax" gives username "u" and password
        // "p:x"; without a colon, only a username is set.
        const std::size_t colon = parts->userinfo.find(':');
        server.username = percent_decode(std::string_view(parts->userinfo).substr(0, colon));
        if (colon != std::string::npos) server.password = percent_decode(std::string_view(parts->userinfo).substr(colon + 1));
    }
    return server;
}

// Matches "*", the exact host, or a subdomain at a dot boundary: entry "example.com" matches
// "a.example.com" but not "badexample.com".
bool host_matches(std::string_view host, std::string_view entry) {
    if (entry == "*") return true;
    if (host == entry) return true;
    return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::string ProxyServer::address() const {
    // A host containing a colon is an IPv6 literal and gets brackets, so "::1" with port 8080
    // gives "[::1]:8080".
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

std::optional<std::string> process_environment(std::string_view name) {
    // Returns nullopt only for an unset variable; a variable set to empty comes back as an empty
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<ProxyEnvironment, std::string> read_proxy_environment(const EnvironmentLookup& lookup) {
    ProxyEnvironment environment;
    // Each entry pairs a variable with the ProxyEnvironment member it fills, through a pointer to
    // member.
    const struct {
        std::string_view variable;
        std::optional<ProxyServer> ProxyEnvironment::*slot;
    } kSlots[] = {{"HTTP_PROXY", &ProxyEnvironment::http},
                  {"HTTPS_PROXY", &ProxyEnvironment::https},
                  {"ALL_PROXY", &ProxyEnvironment::all}};
    for (const auto& [variable, slot] : kSlots) {
        const std::optional<std::string> value = lookup_either_case(lookup, variable);
        if (!value) continue;
        auto server = parse_proxy(variable, *value);
        // The first unusable value ends the read with its message, and slots already filled are
        // discarded.
        if (!server) return std::unexpected(std::move(server.error()));
        environment.*slot = std::move(*server);
    }
    if (const std::optional<std::string> list = lookup_either_case(lookup, "NO_PROXY")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // Entries are trimmed and lower-cased, and a leading "*." or "." is dropped, so each
            // entry covers its domain and subdomains; brackets around an IPv6 literal are removed.
            // Example: " *.Corp.Local , [::1]" gives "corp.local" and "::1".
            std::string entry = ascii_lower(trim_white_space(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            if (entry.starts_with("*.")) entry.erase(0, 2);
            else if (entry.starts_with('.')) entry.erase(0, 1);
            if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
            // Empty pieces, such as those from ",," or a trailing comma, are skipped.
            if (!entry.empty()) environment.no_proxy.push_back(std::move(entry));
        }
    }
    return environment;
}

std::optional<ProxyServer> proxy_for_url(const ProxyEnvironment& environment, std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts) return std::nullopt;
    // The host is lower-cased to match the lower-cased NO_PROXY entries; a URL that split_url
    // cannot read gets no proxy.
    const std::string host = ascii_lower(parts->host);
    for (const std::string& entry : environment.no_proxy) {
        if (host_matches(host, entry)) return std::nullopt;
    }
    // https URLs use HTTPS_PROXY and every other scheme uses HTTP_PROXY; ALL_PROXY serves only
    // when that slot is empty.
    const std::optional<ProxyServer>& by_scheme = parts->scheme == "https" ? environment.https : environment.http;
    if (by_scheme) return by_scheme;
    return environment.all;
}

}  // namespace veilmark::update_client
