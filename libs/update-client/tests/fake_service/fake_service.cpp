/*
 * Serves HTTP/1.1 on one accepted connection at a time per call, looping over requests until the
 * peer leaves, a reply closes the link, or a send or receive fails. serve gathers received bytes
 * in a buffer, lets read_request cut one request off its front, and sends "100 Continue" once per
 * request when the head asks for it. Paths under kControlPrefix go to answer_control, which
 * changes or reports book_; every other request is recorded in book_ and answered with the next
 * Reply that book_ returns for its route key. Each answer returns After, which tells serve whether
 * the connection is still usable. main calls serve on a separate thread for each connection, and
 * all of them share this one book_.
 */
#include "fake_service.hpp"

#include <thread>
#include <type_traits>
#include <utility>

namespace veilmark::fake_service {

namespace {

constexpr std::size_t kReceiveBlock = 16 * 1024;

// Content-Length always carries the full body size, even for HEAD, so a HEAD reply announces the
// size that GET would send. reply_head leaves it out for statuses without a body. Returns false
// when the send fails.
bool send_reply(Connection& connection, const PlainReply& reply, bool head_only, bool close_connection) {
    std::string bytes = reply_head(reply.status, reply.headers, reply.body.size(), close_connection);
    if (!head_only && !status_has_no_body(reply.status)) bytes += reply.body;
    return connection.send_all(bytes).has_value();
}

bool send_json(Connection& connection, int status, std::string body, bool close_connection) {
    return send_reply(connection, PlainReply{status, std::move(body), {{"Content-Type", "application/json"}}}, false,
                      close_connection);
}

// Builds {"message":"..."}, with the text quoted and escaped by json::quote.
std::string message_json(std::string_view message) { return "{\"message\":" + json::quote(message) + "}"; }

}  // namespace

FakeService::FakeService(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {}

std::int64_t FakeService::elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
}

void FakeService::serve(Connection connection) {
    std::string buffer;
    // One 16 KiB block on the stack is reused for every receive. buffer keeps what is received
    // until a whole request is in it.
    char block[kReceiveBlock];
    bool continue_sent = false;
    for (;;) {
        ReadResult read = read_request(buffer);
        if (read.status == ReadStatus::NeedMore) {
            // head_complete together with NeedMore means the head is parsed and the body is still
            // missing. The client may be holding its body until it sees 100 Continue, so that is
            // sent here once. continue_sent is cleared again after each complete request.
            if (read.head_complete && !continue_sent && read.request.expects_continue()) {
                if (!connection.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
                continue_sent = true;
            }
            auto received = connection.receive(block, sizeof block);
            // A receive error or 0 bytes (the peer closed) ends serving. Any partial request left
            // in buffer is dropped.
            if (!received || *received == 0) return;
            buffer.append(block, *received);
            continue;
        }
        // After a malformed request the position of the next request in the stream is unknown. So
        // the reply is 400 with Connection: close, and then the link is closed.
        if (read.status == ReadStatus::Malformed) {
            send_json(connection, 400, message_json(read.error), true);
            connection.close();
            return;
        }

        // Only the bytes of this request are removed. A pipelined request that is already in
        // buffer is parsed on the next pass without waiting for another receive.
        buffer.erase(0, read.consumed);
        continue_sent = false;
        const HttpRequest& request = read.request;
        // Query and fragment are stripped, and absolute-form targets are reduced to their path. So
        // "/__control/reset?x" still reaches the control routes.
        const std::string path = target_path(request.target);

        After after = After::KeepOpen;
        if (path.starts_with(kControlPrefix)) {
            after = answer_control(connection, request, path);
        } else {
            // The request is recorded before it is answered, stamped with the milliseconds since
            // the service was constructed.
            book_.record({request.method, request.target, request.headers, request.body, elapsed_ms()});
            // The route key is the method plus the path, for example "GET /v1/check".
            after = answer_scripted(connection, request, book_.next(route_key(request.method, request.target)));
        }
        if (after == After::Closed) return;
        if (request.wants_close()) {
            connection.close();
            return;
        }
    }
}

FakeService::After FakeService::answer_control(Connection& connection, const HttpRequest& request,
                                               const std::string& path) {
    const bool close = request.wants_close();
    // name is the part after the prefix: "/__control/script" gives "script". A known name used
    // with the wrong method falls through to 404.
    const std::string_view name = std::string_view(path).substr(kControlPrefix.size());
    bool sent = false;
    if (name == "script" && request.method == "POST") {
        auto script = decode_script(request.body);
        if (script) {
            book_.add(std::move(*script));
            sent = send_json(connection, 200, "{}", close);
        } else {
            sent = send_json(connection, 400, message_json(script.error()), close);
        }
    } else if (name == "requests" && request.method == "GET") {
        sent = send_json(connection, 200, book_.requests_json(), close);
    } else if (name == "reset" && request.method == "POST") {
        book_.clear();
        sent = send_json(connection, 200, "{}", close);
    } else if (name == "quit" && request.method == "POST") {
        // Quit always closes, and its send result is ignored. The connection is closed before
        // on_quit_ runs, because the handler that main passes ends the process without returning.
        send_json(connection, 200, "{}", true);
        connection.close();
        if (on_quit_) on_quit_();
        return After::Closed;
    } else {
        sent = send_json(connection, 404, message_json("unknown control route"), close);
    }
    // If the reply could not be sent, the connection is reported as closed, and serve stops.
    return sent ? After::KeepOpen : After::Closed;
}

FakeService::After FakeService::answer_scripted(Connection& connection, const HttpRequest& request,
                                                const Reply& reply) {
    const bool close = request.wants_close();
    const bool head_only = request.method == "HEAD";
    return std::visit(
        [&](const auto& action) -> After {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, PlainReply>) {
                return send_reply(connection, action, head_only, close) ? After::KeepOpen : After::Closed;
            } else if constexpr (std::is_same_v<Action, StallReply>) {
                // Stall waits for action.duration and then closes without sending a single byte.
                std::this_thread::sleep_for(action.duration);
                connection.close();
                return After::Closed;
            } else if constexpr (std::is_same_v<Action, TrickleReply>) {
                const PlainReply& whole = action.reply;
                if (!connection.send_all(reply_head(whole.status, whole.headers, whole.body.size(), close))) {
                    return After::Closed;
                }
                if (head_only || status_has_no_body(whole.status)) return After::KeepOpen;
                std::string_view rest = whole.body;
                while (!rest.empty()) {
                    std::this_thread::sleep_for(action.every);
                    const std::string_view piece = rest.substr(0, action.chunk);
                    if (!connection.send_all(piece)) return After::Closed;
                    rest.remove_prefix(piece.size());
                }
                return After::KeepOpen;
            } else if constexpr (std::is_same_v<Action, UnsizedReply>) {
                // The head gets no Content-Length and always says Connection: close, so the reply
                // body ends where the connection closes. The send result is not checked because
                // the link is closed right after.
                const PlainReply& whole = action.reply;
                std::string bytes = "HTTP/1.1 " + std::to_string(whole.status) + " " +
                                    std::string(reason_phrase(whole.status)) + "\r\n";
                for (const Header& header : whole.headers) bytes += header.name + ": " + header.value + "\r\n";
                bytes += "Connection: close\r\n\r\n";
                if (!head_only) bytes += whole.body;
                connection.send_all(bytes);
                connection.close();
                return After::Closed;
            } else if constexpr (std::is_same_v<Action, CloseReply>) {
                connection.close();
                return After::Closed;
            } else {
                // Any remaining Reply alternative aborts the connection with a reset.
                connection.reset();
                return After::Closed;
            }
        },
        reply);
}

}  // namespace veilmark::fake_service
