// What the fake update service answers and what it has seen: scripted
// replies queued per route, and the record of every served request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http_wire.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::fake_service {

// A complete reply.
struct PlainReply {
    int status = 200;
    std::string body;
    std::vector<Header> headers;
    friend bool operator==(const PlainReply&, const PlainReply&) = default;
};

// Take the request, send nothing for `duration`, then close the connection.
struct StallReply {
    std::chrono::milliseconds duration{0};
    friend bool operator==(const StallReply&, const StallReply&) = default;
};

// Send the head at once, then the body `chunk` bytes at a time, one piece
// every `every`.
struct TrickleReply {
    PlainReply reply;
    std::size_t chunk = 1;
    std::chrono::milliseconds every{100};
    friend bool operator==(const TrickleReply&, const TrickleReply&) = default;
};

// Take the request, then close the connection without a reply.
struct CloseReply {
    friend bool operator==(const CloseReply&, const CloseReply&) = default;
};

// Take the request, then reset the connection (abortive close).
struct ResetReply {
    friend bool operator==(const ResetReply&, const ResetReply&) = default;
};

// Send the head without Content-Length, then the body, then close the
// connection (the body ends with it).
struct UnsizedReply {
    PlainReply reply;
    friend bool operator==(const UnsizedReply&, const UnsizedReply&) = default;
};

using Reply = std::variant<PlainReply, StallReply, TrickleReply, CloseReply, ResetReply, UnsizedReply>;

// One scripted reply from its JSON form:
//   {"status":200,"body":"<text>","headers":{"Name":"value"}}
//   {"action":"stall","ms":N}
//   {"action":"trickle","status":200,"body":"...","headers":{...},"chunk":1,"every_ms":N}
//   {"action":"unsized","status":200,"body":"...","headers":{...}}
//   {"action":"close"}   {"action":"reset"}
// "status" defaults to 200. A body that is not a string is sent as its
// compact JSON text; "body_size":N in place of "body" makes it a JSON
// string of exactly N bytes ("\"xx…x\"", N from 2 to 64 MiB). When a body is
// given and no Content-Type header is, Content-Type is "application/json".
std::expected<Reply, std::string> decode_reply(const json::Value& value);

// The body of POST /__control/script:
//   {"route":"<METHOD> <path>","replies":[...],"repeat_last":false}
struct Script {
    std::string route;
    std::vector<Reply> replies;
    bool repeat_last = false;
};
std::expected<Script, std::string> decode_script(std::string_view text);

// The reply for a route with nothing scripted.
PlainReply unscripted_reply();

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    std::string body;
    std::int64_t at_ms = 0;
};

// {"method","target","headers":{name: value},"body","at_ms"}; texts that
// are not UTF-8 are written with U+FFFD in place of the broken bytes.
json::Value to_json(const RecordedRequest& request);

// Thread-safe: connections are served on threads of their own.
class ScriptBook {
public:
    // Appends the replies to the route's queue; "repeat_last" holds for the
    // route from then on.
    void add(Script script);

    // The next reply for the route: the head of its queue; when the queue is
    // empty, the last reply again if the route repeats, else the unscripted
    // reply (404).
    Reply next(const std::string& route);

    void record(RecordedRequest request);
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::string requests_json() const;

    // Forgets every script and every recorded request.
    void clear();

private:
    struct RouteScript {
        std::vector<Reply> replies;  // every reply scripted since the last reset
        std::size_t next = 0;        // index of the next unused reply
        bool repeat_last = false;
    };

    mutable std::mutex mutex_;
    std::map<std::string, RouteScript, std::less<>> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace veilmark::fake_service
