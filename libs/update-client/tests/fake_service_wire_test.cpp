// The fake update service's own logic: reading requests off the wire,
// scripts and their replies, the record.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "fake_service/http_wire.hpp"
#include "fake_service/script_book.hpp"

namespace veilmark::fake_service {
namespace {

// Parses every prefix of a buffer that holds two pipelined requests. Each prefix that ends before
// the first body ends must say NeedMore.
TEST(FakeServiceWire, ReadsARequestOnlyOnceItIsWhole) {
    const std::string whole =
        "POST /api/v1/public/k%2D1/feedbacks?x=1 HTTP/1.1\r\n"
        "Host: 127.0.0.1:9\r\n"
        "x-relvio-platform: windows\r\n"
        "Content-Length: 11\r\n"
        "\r\n"
        "{\"a\":\"b c\"}"
        "GET /next HTTP/1.1\r\n\r\n";
    // The second request starts where the first one's 11-byte body ends, so this offset is also
    // the length of the first request.
    const std::size_t first_end = whole.find("GET /next");

    // Every cut before the end of the body leaves the request incomplete.
    for (std::size_t cut = 0; cut < first_end; ++cut) {
        const ReadResult partial = read_request(std::string_view(whole).substr(0, cut));
        ASSERT_EQ(partial.status, ReadStatus::NeedMore) << "cut at " << cut;
        // head_complete turns true exactly at the offset just past the blank line that ends the
        // headers.
        EXPECT_EQ(partial.head_complete, cut >= whole.find("\r\n\r\n") + 4) << "cut at " << cut;
    }

    const ReadResult first = read_request(whole);
    ASSERT_EQ(first.status, ReadStatus::Complete);
    // Content-Length 11 stops parsing at the body's end. The pipelined GET is left unread.
    EXPECT_EQ(first.consumed, first_end);
    EXPECT_EQ(first.request.method, "POST");
    // The target stays as sent, percent escape and query included.
    EXPECT_EQ(first.request.target, "/api/v1/public/k%2D1/feedbacks?x=1");
    EXPECT_EQ(first.request.body, "{\"a\":\"b c\"}");
    ASSERT_EQ(first.request.headers.size(), 3u);
    // Headers keep their order and the case they were sent in, but header() finds them in any
    // case.
    EXPECT_EQ(first.request.headers[1], (Header{"x-relvio-platform", "windows"}));
    ASSERT_NE(first.request.header("X-RELVIO-PLATFORM"), nullptr);
    // HTTP/1.1 with no Connection header keeps the connection open.
    EXPECT_FALSE(first.request.wants_close());

    // The bytes after `consumed` parse as a request of their own, with an empty body.
    const ReadResult second = read_request(std::string_view(whole).substr(first.consumed));
    ASSERT_EQ(second.status, ReadStatus::Complete);
    EXPECT_EQ(second.request.target, "/next");
    EXPECT_EQ(second.request.body, "");
}

// The chunk sizes are hex 4 and 3. The ";ext=1" extension and the trailer after the 0 chunk are
// dropped from the body.
TEST(FakeServiceWire, JoinsAChunkedBody) {
    const std::string whole =
        "POST /logs HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\n{\"a\"\r\n3;ext=1\r\n:1}\r\n0\r\nTrailer: x\r\n\r\n";
    // Without the final CRLF after the trailer, the body is not yet whole.
    EXPECT_EQ(read_request(std::string_view(whole).substr(0, whole.size() - 2)).status, ReadStatus::NeedMore);
    const ReadResult read = read_request(whole);
    ASSERT_EQ(read.status, ReadStatus::Complete);
    EXPECT_EQ(read.request.body, "{\"a\":1}");
    EXPECT_EQ(read.consumed, whole.size());
}

// In order: no target, no version, an extra token, the wrong protocol, a header with no colon, a
// space in a header name, a length that is not a number, a length too large, and a chunk size that
// is not hex.
TEST(FakeServiceWire, RefusesMalformedRequests) {
    for (const char* text : {
             "GET\r\n\r\n",
             "GET /a\r\n\r\n",
             "GET /a b HTTP/1.1\r\n\r\n",
             "GET /a FTP/1.0\r\n\r\n",
             "GET /a HTTP/1.1\r\nno colon here\r\n\r\n",
             "GET /a HTTP/1.1\r\nBad Name: x\r\n\r\n",
             "POST /a HTTP/1.1\r\nContent-Length: ten\r\n\r\n",
             "POST /a HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
             "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         }) {
        EXPECT_EQ(read_request(text).status, ReadStatus::Malformed) << text;
    }
    // A head longer than kMaxHeadBytes with no blank line is refused, not waited on.
    EXPECT_EQ(read_request(std::string(kMaxHeadBytes + 10, 'a')).status, ReadStatus::Malformed);
}

TEST(FakeServiceWire, ConnectionAndContinueWishes) {
    struct Case {
        const char* text;
        bool close;
        bool expects_continue;
    };
    // HTTP/1.1 keeps the connection open unless a Connection token says close, in any case and
    // anywhere in the list. HTTP/1.0 closes unless it asks for keep-alive. The Expect value is
    // matched without regard to case.
    for (const Case& c : {
             Case{"GET / HTTP/1.1\r\n\r\n", false, false},
             Case{"GET / HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", true, false},
             Case{"GET / HTTP/1.0\r\n\r\n", true, false},
             Case{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, false},
             Case{"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 0\r\n\r\n", false, true},
         }) {
        const ReadResult read = read_request(c.text);
        ASSERT_EQ(read.status, ReadStatus::Complete) << c.text;
        EXPECT_EQ(read.request.wants_close(), c.close) << c.text;
        EXPECT_EQ(read.request.expects_continue(), c.expects_continue) << c.text;
    }
}

// Query and fragment are dropped. An absolute target loses its scheme, in any case, and its host.
// An empty path becomes "/".
TEST(FakeServiceWire, RoutesByPathWithoutQueryInBothTargetForms) {
    struct Case {
        const char* target;
        const char* path;
    };
    for (const Case& c : {
             Case{"/api/v1/public/k/announcements?locale=en&v=3", "/api/v1/public/k/announcements"},
             Case{"/a#frag", "/a"},
             Case{"/", "/"},
             Case{"http://update.example:8080/api/v1/public/k?x=1", "/api/v1/public/k"},
             Case{"HTTP://update.example", "/"},
             Case{"http://update.example?x=1", "/"},
             Case{"https://update.example/logs", "/logs"},
         }) {
        EXPECT_EQ(target_path(c.target), c.path) << c.target;
    }
    // The route key is method, one space, path: the form that decode_script demands of "route".
    EXPECT_EQ(route_key("POST", "http://h/api/v1/public/k/events?a=b"), "POST /api/v1/public/k/events");
}

// The reply head adds Content-Length from the body size. It leaves it out for 204 and when the
// script already set one, whatever its case. The last argument adds Connection: close.
TEST(FakeServiceWire, ReplyHeadsCarryTheLengthUnlessTheStatusHasNoBody) {
    EXPECT_EQ(reply_head(200, {{"Content-Type", "application/json"}}, 12, false),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(reply_head(204, {}, 0, true), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply_head(503, {{"content-length", "3"}}, 0, false),
              "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 3\r\n\r\n");
}

// One reply of each kind, checked against the exact value it decodes to.
TEST(FakeServiceScript, DecodesEveryKindOfReply) {
    auto script = decode_script(R"({"route":"GET /api/v1/public/k","repeat_last":true,"replies":[
        {"status":503},
        {"body":"{\"a\":1}"},
        {"status":400,"body":{"message":["a","b"]},"headers":{"Content-Type":"text/plain","X-Id":"7"}},
        {"action":"stall","ms":1500},
        {"action":"trickle","body":"abcdef","chunk":2,"every_ms":50},
        {"action":"close"},
        {"action":"reset"},
        {"action":"unsized","body_size":5}]})");
    ASSERT_TRUE(script.has_value()) << script.error();
    EXPECT_EQ(script->route, "GET /api/v1/public/k");
    EXPECT_TRUE(script->repeat_last);
    ASSERT_EQ(script->replies.size(), 8u);
    // A reply with only a status gets an empty body and no default Content-Type.
    EXPECT_EQ(script->replies[0], Reply(PlainReply{503, "", {}}));
    EXPECT_EQ(script->replies[1], Reply(PlainReply{200, "{\"a\":1}", {{"Content-Type", "application/json"}}}));
    // An object body is sent as compact JSON. A Content-Type from the script wins over the
    // default, and the headers keep the script's order.
    EXPECT_EQ(script->replies[2],
              Reply(PlainReply{400, R"({"message":["a","b"]})", {{"Content-Type", "text/plain"}, {"X-Id", "7"}}}));
    EXPECT_EQ(script->replies[3], Reply(StallReply{std::chrono::milliseconds(1500)}));
    // A trickle with no status or headers still gets 200 and the default Content-Type.
    EXPECT_EQ(script->replies[4], Reply(TrickleReply{PlainReply{200, "abcdef", {{"Content-Type", "application/json"}}},
                                                     2, std::chrono::milliseconds(50)}));
    EXPECT_EQ(script->replies[5], Reply(CloseReply{}));
    EXPECT_EQ(script->replies[6], Reply(ResetReply{}));
    // body_size 5 gives a quote, three 'x' and a quote.
    EXPECT_EQ(script->replies[7], Reply(UnsizedReply{PlainReply{200, "\"xxx\"", {{"Content-Type", "application/json"}}}}));
}

// Each text breaks one rule: not JSON, a root that is not an object, no route, a route with no
// path or with a path that lacks '/', replies not an array, a status outside 100..999 or given as
// text, an unknown action, both body and body_size, a body_size below 2, a negative stall, a zero
// chunk, a header value that is not a string or that holds CRLF, and a repeat_last that is not a
// boolean.
TEST(FakeServiceScript, RefusesScriptsItCannotServe) {
    for (const char* text : {
             "not json",
             "[]",
             R"({"replies":[]})",
             R"({"route":"GET","replies":[]})",
             R"({"route":"GET api","replies":[]})",
             R"({"route":"GET /a","replies":{}})",
             R"({"route":"GET /a","replies":[{"status":99}]})",
             R"({"route":"GET /a","replies":[{"status":1000}]})",
             R"({"route":"GET /a","replies":[{"status":"200"}]})",
             R"({"route":"GET /a","replies":[{"action":"explode"}]})",
             R"({"route":"GET /a","replies":[{"body":"x","body_size":4}]})",
             R"({"route":"GET /a","replies":[{"body_size":1}]})",
             R"({"route":"GET /a","replies":[{"action":"stall","ms":-1}]})",
             R"({"route":"GET /a","replies":[{"action":"trickle","chunk":0}]})",
             R"({"route":"GET /a","replies":[{"headers":{"X":1}}]})",
             R"({"route":"GET /a","replies":[{"headers":{"X":"a\r\nInjected: 1"}}]})",
             R"({"route":"GET /a","replies":[],"repeat_last":1})",
         }) {
        EXPECT_FALSE(decode_script(text).has_value()) << text;
    }
}

TEST(FakeServiceScript, ServesQueuedRepliesInOrderPerRoute) {
    ScriptBook book;
    book.add(*decode_script(R"({"route":"GET /a","replies":[{"status":503},{"status":200}]})"));
    book.add(*decode_script(R"({"route":"POST /a","replies":[{"status":201}]})"));
    // A second script for GET /a goes after the first one's replies. POST /a has its own list.
    book.add(*decode_script(R"({"route":"GET /a","replies":[{"status":202}]})"));

    auto status = [&](const std::string& route) {
        const Reply reply = book.next(route);
        return std::holds_alternative<PlainReply>(reply) ? std::get<PlainReply>(reply).status : -1;
    };
    EXPECT_EQ(status("GET /a"), 503);
    EXPECT_EQ(status("POST /a"), 201);
    EXPECT_EQ(status("GET /a"), 200);
    EXPECT_EQ(status("GET /a"), 202);
    // Once the list is used up and repeat_last is off, the route falls back to the 404.
    EXPECT_EQ(book.next("GET /a"), Reply(unscripted_reply()));
    EXPECT_EQ(book.next("POST /a"), Reply(unscripted_reply()));
    EXPECT_EQ(book.next("GET /never"), Reply(unscripted_reply()));

    book.add(*decode_script(R"({"route":"GET /b","replies":[{"status":204},{"action":"close"}],"repeat_last":true})"));
    EXPECT_EQ(status("GET /b"), 204);
    // With repeat_last, the close reply is served again each time.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(book.next("GET /b"), Reply(CloseReply{}));

    book.clear();
    // clear also forgets the routes, so the earlier repeat ends.
    EXPECT_EQ(book.next("GET /b"), Reply(unscripted_reply()));
}

TEST(FakeServiceScript, RecordsRequestsAsValidJson) {
    ScriptBook book;
    // The body holds byte 0xFF, which is never valid in UTF-8.
    book.record({"POST", "/a?x=1", {{"X-Name", "v"}, {"x-name", "w"}}, "ok \xff end", 12});
    book.record({"GET", "http://h/b", {}, "", 15});
    EXPECT_EQ(book.requests().size(), 2u);
    // The 0xFF comes out as the three-byte UTF-8 encoding of U+FFFD. Header names that differ only
    // in case stay as separate members.
    EXPECT_EQ(book.requests_json(),
              R"([{"method":"POST","target":"/a?x=1","headers":{"X-Name":"v","x-name":"w"},)"
              "\"body\":\"ok \xEF\xBF\xBD end\",\"at_ms\":12},"
              R"({"method":"GET","target":"http://h/b","headers":{},"body":"","at_ms":15}])");
    book.clear();
    // With nothing recorded the log is an empty JSON array.
    EXPECT_EQ(book.requests_json(), "[]");
}

}  // namespace
}  // namespace veilmark::fake_service
