// Which proxy a request goes through, from the environment variables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "veilmark/update_client/proxy_environment.hpp"

namespace veilmark::update_client {
namespace {

using Variables = std::map<std::string, std::string>;

std::expected<ProxyEnvironment, std::string> read(const Variables& variables) {
    return read_proxy_environment([&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    });
}

std::string chosen(const Variables& variables, std::string_view url) {
    auto environment = read(variables);
    if (!environment) return "error: " + environment.error();
    const std::optional<ProxyServer> proxy = proxy_for_url(*environment, url);
    return proxy ? proxy->address() : "direct";
}

TEST(ProxyEnvironment, ChoosesTheProxyByScheme) {
    const struct {
        std::string name;
        Variables variables;
        std::string url;
        std::string expected;
    } cases[] = {
        {"nothing set", {}, "https://svc.test/x", "direct"},
        {"empty values are unset", {{"HTTPS_PROXY", " "}, {"ALL_PROXY", ""}}, "https://svc.test/x", "direct"},
        {"http proxy for http", {{"HTTP_PROXY", "http://127.0.0.1:8080"}}, "http://127.0.0.1:9/x", "127.0.0.1:8080"},
        {"http proxy not for https", {{"HTTP_PROXY", "http://p.test:8080"}}, "https://svc.test/x", "direct"},
        {"https proxy for https", {{"HTTPS_PROXY", "http://p.test:3128/"}}, "https://svc.test/x", "p.test:3128"},
        {"lower case first", {{"https_proxy", "lower.test:1"}, {"HTTPS_PROXY", "upper.test:2"}}, "https://svc.test",
         "lower.test:1"},
        {"all proxy as fallback", {{"ALL_PROXY", "all.test"}, {"HTTP_PROXY", "h.test:1"}}, "https://svc.test",
         "all.test:80"},
        {"scheme proxy before all proxy", {{"all_proxy", "all.test"}, {"HTTP_PROXY", "h.test:1"}}, "http://localhost",
         "h.test:1"},
        {"IPv6 proxy", {{"HTTP_PROXY", "http://[::1]:8080"}}, "http://localhost/", "[::1]:8080"},
        {"no proxy by domain", {{"ALL_PROXY", "p.test:1"}, {"NO_PROXY", "svc.test"}}, "https://api.svc.test/x",
         "direct"},
        {"no proxy by exact host", {{"ALL_PROXY", "p.test:1"}, {"no_proxy", "other.test, SVC.test"}},
         "https://svc.test/x", "direct"},
        {"no proxy with a leading dot", {{"ALL_PROXY", "p.test:1"}, {"NO_PROXY", ".svc.test"}}, "https://a.svc.test",
         "direct"},
        {"no proxy is not a suffix match", {{"ALL_PROXY", "p.test:1"}, {"NO_PROXY", "svc.test"}},
         "https://badsvc.test", "p.test:1"},
        {"no proxy for every host", {{"ALL_PROXY", "p.test:1"}, {"NO_PROXY", "*"}}, "https://svc.test", "direct"},
        {"no proxy for an IPv6 host", {{"ALL_PROXY", "p.test:1"}, {"NO_PROXY", "[::1]"}}, "http://[::1]:5/x",
         "direct"},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.variables, c.url), c.expected) << c.name;
}

TEST(ProxyEnvironment, CredentialsAreReadButNeverShown) {
    auto environment = read({{"HTTP_PROXY", "http://me%40home:p%3Ass@p.test:3128"}});
    ASSERT_TRUE(environment.has_value()) << environment.error();
    ASSERT_TRUE(environment->http.has_value());
    EXPECT_EQ(environment->http->username, "me@home");
    EXPECT_EQ(environment->http->password, "p:ss");
    EXPECT_EQ(environment->http->address(), "p.test:3128");
    EXPECT_TRUE(environment->any_set());

    const struct {
        std::string variable;
        std::string value;
    } unusable[] = {
        {"ALL_PROXY", "socks5://user:secret@p.test:1080"},
        {"HTTPS_PROXY", "https://user:secret@p.test:443"},
        {"HTTP_PROXY", "http://user:secret@:99"},
        {"HTTP_PROXY", "http://user:secret@p.test:99999"},
        {"HTTP_PROXY", "http://user:secret@p.test:8080/path"},
        // Credentials written before the scheme: the "scheme" is then
        // "user:secret@https".
        {"HTTPS_PROXY", "user:secret@https://p.test:8080"},
        {"ALL_PROXY", "user:secret@socks5://p.test:1080"},
        {"HTTP_PROXY", "user:secret@ftp://p.test"},
    };
    for (const auto& c : unusable) {
        auto result = read({{c.variable, c.value}});
        ASSERT_FALSE(result.has_value()) << c.value;
        EXPECT_NE(result.error().find(c.variable), std::string::npos) << result.error();
        EXPECT_EQ(result.error().find("secret"), std::string::npos) << result.error();
        EXPECT_EQ(result.error().find("user"), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace veilmark::update_client
