// Proxies named by the environment: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY, each also in lower case (the lower-case name is looked at first).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::update_client {

struct ProxyServer {
    std::string host;  // IPv6 addresses without brackets
    std::uint16_t port = 80;
    std::optional<std::string> username;  // percent-decoded
    std::optional<std::string> password;  // percent-decoded
    // "host:port" ("[v6]:port" for IPv6), as WinHTTP takes a named proxy.
    std::string address() const;
};

struct ProxyEnvironment {
    std::optional<ProxyServer> http;   // HTTP_PROXY
    std::optional<ProxyServer> https;  // HTTPS_PROXY
    std::optional<ProxyServer> all;    // ALL_PROXY
    std::vector<std::string> no_proxy; // lower case, leading "." and "*." removed; "*" for every host
    // Whether any proxy variable is set; when none is, the system's own proxy
    // settings apply.
    bool any_set() const { return http || https || all; }
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_environment(std::string_view name);

// Reads the variables. A value that is not a plain http proxy address
// ("http://[user:pass@]host[:port]" or "host[:port]") is an error naming the
// variable; the error text never holds the value (it may carry a password).
std::expected<ProxyEnvironment, std::string> read_proxy_environment(const EnvironmentLookup& lookup);

// The proxy a request to `url` goes through: HTTPS_PROXY or HTTP_PROXY by the
// URL's scheme, else ALL_PROXY; none when NO_PROXY names the host.
std::optional<ProxyServer> proxy_for_url(const ProxyEnvironment& environment, std::string_view url);

}  // namespace veilmark::update_client
