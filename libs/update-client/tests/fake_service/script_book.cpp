/*
 * Turns the JSON of control requests into scripted replies and keeps them beside the log of served
 * requests. decode_script checks the route and passes each entry to decode_reply, which chooses a
 * reply kind by "action" and uses decode_plain for status, headers and body; read_integer
 * range-checks every number. ScriptBook keeps one reply list and cursor per route key, plus the
 * recorded requests, under one mutex, so connection threads may call add, next, record and clear
 * at once. next moves each route's cursor forward and falls back to unscripted_reply.
 */
#include "script_book.hpp"

#include <utility>

#include "veilmark/common/utf8.hpp"

namespace veilmark::fake_service {

namespace {

// Returns `fallback` when the key is absent. It refuses non-numbers and floats, and any value
// outside low..high: "status":99 against 100..999 gives "\"status\" must lie in 100..999".
std::expected<std::int64_t, std::string> read_integer(const json::Value& object, std::string_view key,
                                                      std::int64_t fallback, std::int64_t low,
                                                      std::int64_t high) {
    const json::Value* value = object.find(key);
    if (value == nullptr) return fallback;
    if (!value->is_number() || value->as_number().kind == json::Number::Kind::Float) {
        return std::unexpected("\"" + std::string(key) + "\" must be an integer");
    }
    const json::Number& number = value->as_number();
    // The `u <= high` test runs first, so the cast to int64 only ever sees a value that fits.
    const bool in_range = number.kind == json::Number::Kind::Unsigned
                              ? number.u <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(number.u) >= low
                              : number.i >= low && number.i <= high;
    if (!in_range) {
        return std::unexpected("\"" + std::string(key) + "\" must lie in " + std::to_string(low) + ".." +
                               std::to_string(high));
    }
    return number.kind == json::Number::Kind::Unsigned ? static_cast<std::int64_t>(number.u) : number.i;
}

std::expected<PlainReply, std::string> decode_plain(const json::Value& object) {
    PlainReply reply;
    auto status = read_integer(object, "status", 200, 100, 999);
    if (!status) return std::unexpected(status.error());
    reply.status = static_cast<int>(*status);

    if (const json::Value* headers = object.find("headers")) {
        if (!headers->is_object()) return std::unexpected("\"headers\" must be an object");
        for (const json::Member& member : headers->as_object()) {
            if (!member.value.is_string()) return std::unexpected("header values must be strings");
            // A header name must not be empty and must not hold whitespace, CR, LF or a colon; a
            // value must not hold CR or LF. So "a\r\nInjected: 1" cannot add a line to the reply
            // head.
            if (member.key.empty() || member.key.find_first_of(" \t\r\n:") != std::string::npos ||
                member.value.as_string().find_first_of("\r\n") != std::string::npos) {
                return std::unexpected("bad header \"" + member.key + "\"");
            }
            reply.headers.push_back({member.key, member.value.as_string()});
        }
    }
    const json::Value* body = object.find("body");
    if (body != nullptr && object.find("body_size") != nullptr) {
        return std::unexpected("give \"body\" or \"body_size\", not both");
    }
    if (object.find("body_size") != nullptr) {
        // 64 << 20 is 64 MiB. The body is a quote, N-2 'x' and a quote, so N=5 gives "xxx" in
        // quotes: five bytes, one valid JSON string.
        auto size = read_integer(object, "body_size", 2, 2, 64 << 20);
        if (!size) return std::unexpected(size.error());
        reply.body = "\"" + std::string(static_cast<std::size_t>(*size) - 2, 'x') + "\"";
    } else if (body != nullptr) {
        // A string body is sent as its raw text. Any other JSON value is sent as compact text,
        // e.g. {"message":["a","b"]}.
        reply.body = body->is_string() ? body->as_string() : json::write_compact(*body);
    }
    // A reply with only a status gets no headers at all. A given body gets the default type unless
    // the script set Content-Type.
    if ((body != nullptr || object.find("body_size") != nullptr) && find_header(reply.headers, "Content-Type") == nullptr) {
        reply.headers.push_back({"Content-Type", "application/json"});
    }
    return reply;
}

}  // namespace

// With no "action" the object is a plain reply. Each action reads only its own keys, and other
// keys are not looked at.
std::expected<Reply, std::string> decode_reply(const json::Value& value) {
    if (!value.is_object()) return std::unexpected("a reply must be an object");
    const json::Value* action = value.find("action");
    if (action == nullptr) {
        auto plain = decode_plain(value);
        if (!plain) return std::unexpected(plain.error());
        return Reply{std::move(*plain)};
    }
    if (!action->is_string()) return std::unexpected("\"action\" must be a string");
    const std::string& name = action->as_string();
    if (name == "stall") {
        // 0 up to one day in milliseconds; 0 is the default.
        auto ms = read_integer(value, "ms", 0, 0, 24 * 3600 * 1000);
        if (!ms) return std::unexpected(ms.error());
        return Reply{StallReply{std::chrono::milliseconds(*ms)}};
    }
    if (name == "trickle") {
        auto plain = decode_plain(value);
        if (!plain) return std::unexpected(plain.error());
        // Chunk is 1 byte to 1 MiB, default 1. The interval is 0 to one hour, default 100 ms.
        auto chunk = read_integer(value, "chunk", 1, 1, 1 << 20);
        if (!chunk) return std::unexpected(chunk.error());
        auto every = read_integer(value, "every_ms", 100, 0, 3600 * 1000);
        if (!every) return std::unexpected(every.error());
        return Reply{TrickleReply{std::move(*plain), static_cast<std::size_t>(*chunk),
                                  std::chrono::milliseconds(*every)}};
    }
    if (name == "unsized") {
        auto plain = decode_plain(value);
        if (!plain) return std::unexpected(plain.error());
        return Reply{UnsizedReply{std::move(*plain)}};
    }
    if (name == "close") return Reply{CloseReply{}};
    if (name == "reset") return Reply{ResetReply{}};
    return std::unexpected("unknown action \"" + name + "\"");
}

std::expected<Script, std::string> decode_script(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected("not JSON: " + parsed.error().text());
    const json::Value& root = *parsed;
    if (!root.is_object()) return std::unexpected("the script must be an object");

    Script script;
    const json::Value* route = root.find("route");
    if (route == nullptr || !route->is_string()) return std::unexpected("\"route\" must be a string");
    script.route = route->as_string();
    // The first space must not start the route and must be followed by '/': "GET /a" passes, "GET"
    // and "GET api" fail. Text after the path is not checked.
    const auto space = script.route.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 >= script.route.size() ||
        script.route[space + 1] != '/') {
        return std::unexpected("\"route\" must be \"<METHOD> /<path>\"");
    }

    // "replies" may be left out, which scripts the route with nothing queued. An error names the
    // failing index, e.g. "reply 2: unknown action \"x\"".
    const json::Value* replies = root.find("replies");
    if (replies != nullptr) {
        if (!replies->is_array()) return std::unexpected("\"replies\" must be an array");
        for (std::size_t i = 0; i < replies->as_array().size(); ++i) {
            auto reply = decode_reply(replies->as_array()[i]);
            if (!reply) return std::unexpected("reply " + std::to_string(i) + ": " + reply.error());
            script.replies.push_back(std::move(*reply));
        }
    }
    if (const json::Value* repeat = root.find("repeat_last")) {
        if (!repeat->is_bool()) return std::unexpected("\"repeat_last\" must be true or false");
        script.repeat_last = repeat->as_bool();
    }
    return script;
}

PlainReply unscripted_reply() {
    return PlainReply{404, R"({"message":"no scripted reply"})", {{"Content-Type", "application/json"}}};
}

json::Value to_json(const RecordedRequest& request) {
    json::Value headers = json::make_object();
    for (const Header& header : request.headers) headers.add(utf8_lossy(header.name), utf8_lossy(header.value));
    json::Value object = json::make_object();
    object.add("method", utf8_lossy(request.method));
    object.add("target", utf8_lossy(request.target));
    object.add("headers", std::move(headers));
    object.add("body", utf8_lossy(request.body));
    object.add("at_ms", request.at_ms);
    return object;
}

// operator[] makes the route on first use. New replies go after the old ones, so the cursor goes
// on where it was. A script can turn repeat_last on for a route but never off.
void ScriptBook::add(Script script) {
    std::lock_guard lock(mutex_);
    RouteScript& route = routes_[script.route];
    for (Reply& reply : script.replies) route.replies.push_back(std::move(reply));
    if (script.repeat_last) route.repeat_last = true;
}

// Replies are copied out and kept, which is what lets repeat_last return the last one again. GET
// /a scripted [503,200] and later [202] serves 503, 200, 202, then 404.
Reply ScriptBook::next(const std::string& route) {
    std::lock_guard lock(mutex_);
    const auto found = routes_.find(route);
    if (found == routes_.end()) return unscripted_reply();
    RouteScript& script = found->second;
    if (script.next < script.replies.size()) return script.replies[script.next++];
    // Repeating needs at least one reply already served, so a route whose list was empty from the
    // start still gets 404.
    if (script.repeat_last && script.next > 0) return script.replies[script.next - 1];
    return unscripted_reply();
}

void ScriptBook::record(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

// Returns a copy made under the lock, so callers never touch the live vector.
std::vector<RecordedRequest> ScriptBook::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string ScriptBook::requests_json() const {
    std::lock_guard lock(mutex_);
    return json::write_compact(json::make_array_of(requests_, [](const RecordedRequest& r) { return to_json(r); }));
}

// Dropping the routes also drops their cursors and repeat flags.
void ScriptBook::clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    requests_.clear();
}

}  // namespace veilmark::fake_service
