// The gate's checks as a table: every refusal stops the request before any
// route runs, and the one-time token opens exactly one session.
#include <gtest/gtest.h>

#include "shell/auth.hpp"

namespace veilmark::config {
namespace {

constexpr std::uint16_t kPort = 43117;
const std::string kSecret = "s3cr3t";
const std::string kToken = "t0ken";

RequestFacts good(std::string method, std::string path) {
    RequestFacts facts;
    facts.method = std::move(method);
    facts.path = std::move(path);
    facts.host = "127.0.0.1:43117";
    facts.cookie = "theme=dark; vm_auth=" + kSecret;
    if (facts.path.starts_with("/api/")) facts.bridge_header = "1";
    return facts;
}

struct Case {
    const char* name;
    RequestFacts facts;
    // A non-zero value is the exact refuse_status expected; 0 means the verdict refuses nothing.
    int status;  // 0: allowed
};

TEST(SecurityChecks, RefusalsAndRoutes) {
    // Takes the facts by value and returns the changed copy, so no case alters the baseline
    // another case starts from.
    auto with = [](RequestFacts facts, auto change) {
        change(facts);
        return facts;
    };
    const std::vector<Case> cases = {
        {"page with cookie", good("GET", "/"), 0},
        {"asset with cookie", good("GET", "/assets/app.js"), 0},
        {"events", good("GET", "/api/events"), 0},
        {"call", good("POST", "/api/call"), 0},
        {"no cookie", with(good("GET", "/"), [](auto& f) { f.cookie.reset(); }), 403},
        {"wrong cookie", with(good("GET", "/"), [](auto& f) { f.cookie = "vm_auth=s3cr3u"; }), 403},
        {"cookie prefix only", with(good("GET", "/"), [](auto& f) { f.cookie = "vm_auth=s3cr3"; }), 403},
        {"other cookie name", with(good("GET", "/"), [](auto& f) { f.cookie = "xvm_auth=" + kSecret; }), 403},
        // Another server on 127.0.0.1 set a vm_auth of its own (cookies
        // ignore ports); the browser sends both, in either order.
        {"another site's vm_auth first",
         with(good("GET", "/"), [](auto& f) { f.cookie = "vm_auth=planted; theme=x; vm_auth=" + kSecret; }), 0},
        {"another site's vm_auth last",
         with(good("POST", "/api/call"), [](auto& f) { f.cookie = "vm_auth=" + kSecret + "; vm_auth=planted"; }), 0},
        {"two wrong vm_auth", with(good("GET", "/"), [](auto& f) { f.cookie = "vm_auth=planted; vm_auth=s3cr3u"; }),
         403},
        {"empty vm_auth beside a wrong one", with(good("GET", "/"), [](auto& f) { f.cookie = "vm_auth=; vm_auth=x"; }),
         403},
        {"missing host", with(good("GET", "/"), [](auto& f) { f.host.reset(); }), 421},
        {"rebinding host", with(good("GET", "/"), [](auto& f) { f.host = "evil.example:43117"; }), 421},
        {"localhost name", with(good("GET", "/"), [](auto& f) { f.host = "localhost:43117"; }), 421},
        {"other port in host", with(good("GET", "/"), [](auto& f) { f.host = "127.0.0.1:43118"; }), 421},
        {"foreign origin", with(good("POST", "/api/call"), [](auto& f) { f.origin = "http://evil.example"; }), 403},
        {"another loopback port's page",
         with(good("POST", "/api/call"), [](auto& f) { f.origin = "http://127.0.0.1:8080"; }), 403},
        {"own origin", with(good("POST", "/api/call"), [](auto& f) { f.origin = "http://127.0.0.1:43117"; }), 0},
        {"cross-site fetch", with(good("GET", "/api/events"), [](auto& f) { f.sec_fetch_site = "same-site"; }), 403},
        {"same-origin fetch", with(good("GET", "/api/events"), [](auto& f) { f.sec_fetch_site = "same-origin"; }), 0},
        {"typed address", with(good("GET", "/"), [](auto& f) { f.sec_fetch_site = "none"; }), 0},
        {"preflight", good("OPTIONS", "/api/call"), 403},
        {"chunked body", with(good("POST", "/api/call"), [](auto& f) { f.has_transfer_encoding = true; }), 400},
        {"missing bridge header", with(good("POST", "/api/call"), [](auto& f) { f.bridge_header.reset(); }), 403},
        {"stream without header", with(good("GET", "/api/events"), [](auto& f) { f.bridge_header.reset(); }), 403},
        {"wrong bridge header", with(good("POST", "/api/call"), [](auto& f) { f.bridge_header = "yes"; }), 403},
        {"call by GET", good("GET", "/api/call"), 405},
        {"events by POST", good("POST", "/api/events"), 405},
        {"unknown api", good("GET", "/api/other"), 404},
        {"asset by DELETE", good("DELETE", "/index.html"), 405},
    };
    // A fresh gate for each case: a gate keeps state (a token it accepted is spent), so a case
    // cannot change what the next one sees.
    for (const Case& c : cases) {
        Gate gate(kPort, kToken, kSecret);
        Verdict verdict = gate.check(c.facts);
        EXPECT_EQ(verdict.refuse_status, c.status) << c.name;
    }
}

// The steps run in this order on one gate: a wrong token is refused, the right one is allowed once
// as Route::Exchange, the same token again is refused, and a bad Host then gives 421, not 403,
// though the token is already spent.
TEST(SecurityChecks, TokenOpensOneSessionOnly) {
    Gate gate(kPort, kToken, kSecret);
    RequestFacts exchange = good("GET", "/");
    // With no cookie, only the token can open the request.
    exchange.cookie.reset();
    exchange.token = "wrong";
    EXPECT_EQ(gate.check(exchange).refuse_status, 403);
    exchange.token = kToken;
    Verdict first = gate.check(exchange);
    EXPECT_TRUE(first.allowed());
    EXPECT_EQ(first.route, Route::Exchange);
    EXPECT_EQ(gate.check(exchange).refuse_status, 403) << "a spent token is refused";
    exchange.host = "evil:1";
    EXPECT_EQ(gate.check(exchange).refuse_status, 421) << "host is checked before the token";
}

TEST(SecurityChecks, CookieParsingAndCookieText) {
    // Spaces around a value are trimmed, and the name must match whole: "vm_auth2" does not count
    // as "vm_auth".
    EXPECT_EQ(cookie_value("a=1; vm_auth=xyz ; b=2", "vm_auth"), "xyz");
    EXPECT_EQ(cookie_value("vm_auth2=1", "vm_auth"), std::nullopt);
    // Every vm_auth is returned in the order it appears, the empty last one included, with spaces
    // around "=" and ";" dropped.
    EXPECT_EQ(cookie_values("vm_auth=a; x=1; vm_auth = b ;vm_auth=", "vm_auth"),
              (std::vector<std::string>{"a", "b", ""}));
    EXPECT_TRUE(any_equals_secret({"x", "abc"}, "abc"));
    EXPECT_FALSE(any_equals_secret({}, "abc"));
    EXPECT_EQ(auth_cookie("abc"), "vm_auth=abc; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // Strings of different lengths compare unequal, here one that is a prefix of the other.
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

}  // namespace
}  // namespace veilmark::config
