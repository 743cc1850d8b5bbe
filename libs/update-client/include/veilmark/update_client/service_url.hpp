// URL pieces of the update-service client: the checked base URL, the query
// in application/x-www-form-urlencoded form, and splitting an address into
// its parts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

struct QueryPair;

// The base URL as the client keeps it: white space trimmed, trailing "/"
// removed, beginning "https://", or "http://" with a loopback host
// (127.0.0.1, ::1, localhost). Anything else is InvalidBaseUrl carrying the
// text as passed in, less the user information of any address in it (also
// of a text without a scheme: whatever stands before the last "@" ahead of
// the first "/", "?" or "#").
std::expected<std::string, RelvioError> accept_base_url(std::string_view base_url);

// One name or value in application/x-www-form-urlencoded form: ASCII letters,
// digits and "*-._" kept, space as "+", every other byte as "%XX".
std::string form_urlencode(std::string_view text);

// "name=value&..." of the pairs that have a value, in order; "" when none.
std::string query_string(const std::vector<QueryPair>& query);

struct UrlParts {
    std::string scheme;    // lower case, without "://"
    std::string userinfo;  // raw, without "@"; empty when absent
    std::string host;      // IPv6 addresses without brackets
    std::optional<std::uint16_t> port;
    std::string rest;      // path, query and fragment, from the first "/", "?" or "#"
};

// Splits "scheme://[userinfo@]host[:port][rest]"; none when there is no
// "://", no host, or a port that is not a number from 1 to 65535.
std::optional<UrlParts> split_url(std::string_view url);

// The text with the user information ("user:password@") taken out of every
// address in it ("scheme://user:pw@host/x" -> "scheme://host/x"), so that
// an error text never shows credentials: everything after "://" up to the
// last "@" ahead of the first "/", "?" or "#", as split_url reads it.
std::string without_userinfo(std::string_view text);

// Whether the host names this machine's loopback interface as the client
// allows plain http for: 127.0.0.1, ::1 or localhost.
bool is_loopback_host(std::string_view host);

}  // namespace veilmark::update_client
