/*
 * Runs the settings page's HTTP server on 127.0.0.1. start binds the port, builds the Gate that
 * checks each request, and hands every accepted connection to a ConnectionRoom whose threads call
 * RoomServer::serve. pre_route answers every route itself except a call whose headers pass; the
 * call handler then parses the body and passes its calls to on_batch. Replies travel back as
 * "reply" frames on the event stream the batch named. stop closes the streams, then the listener,
 * then the room.
 */
#include "shell/http_server.hpp"

#include <httplib.h>

#include <atomic>
#include <thread>

#include "shell/auth.hpp"
#include "shell/batch_ledger.hpp"
#include "shell/connection_room.hpp"
#include "shell/csp.hpp"

namespace veilmark::config {

namespace {

// While nothing is queued, the event stream writes a ping after this long, so a quiet connection
// still receives bytes.
constexpr auto kPingInterval = std::chrono::seconds(15);

std::optional<std::string> header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
}

RequestFacts facts_of(const httplib::Request& request) {
    RequestFacts facts;
    facts.method = request.method;
    facts.path = request.path;
    if (request.has_param("t")) facts.token = request.get_param_value("t");
    facts.host = header(request, "Host");
    facts.origin = header(request, "Origin");
    facts.sec_fetch_site = header(request, "Sec-Fetch-Site");
    facts.has_transfer_encoding = request.has_header("Transfer-Encoding");
    // Several Cookie headers read as one.
    for (std::size_t i = 0, count = request.get_header_value_count("Cookie"); i < count; ++i) {
        if (!facts.cookie) facts.cookie.emplace();
        else facts.cookie->append("; ");
        facts.cookie->append(request.get_header_value("Cookie", i));
    }
    facts.bridge_header = header(request, std::string(kBridgeHeader).c_str());
    return facts;
}

// Parameters after ';' and trailing spaces are dropped, so "application/json ; charset=utf-8"
// passes; the comparison is exact otherwise, so " application/json" or "Application/JSON" does
// not.
bool is_json_content_type(const std::string& type) {
    std::string_view value(type);
    std::size_t semicolon = value.find(';');
    std::string_view media = value.substr(0, semicolon);
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    return media == "application/json";
}

void set_text(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

// Runs each job at once on the listening thread: the connection room takes
// the accepted connection there and the listening thread goes back to accept().
class HandOnQueue : public httplib::TaskQueue {
public:
    // Every job is accepted, so the library never refuses a connection here; the room's admit
    // applies the limits.
    bool enqueue(std::function<void()> job) override {
        job();
        return true;
    }
    void shutdown() override {}
};

// The library's server with its accepted connections handed to a
// ConnectionRoom instead of straight to a thread.
class RoomServer : public httplib::Server {
public:
    void set_room(ConnectionRoom* room) { room_ = room; }

    // On a serving thread: the library's own handling of one connection.
    void serve(ConnectionRoom::Socket socket, std::chrono::steady_clock::time_point head_from) {
        // head_from goes along with the server's timeout settings, so the head's time counts from
        // the moment the room supplies.
        const auto sock = static_cast<socket_t>(socket);
        httplib::detail::process_server_socket(
            svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
            write_timeout_sec_, write_timeout_usec_, request_head_timeout_msec_, head_from,
            [this](httplib::Stream& stream, bool close_connection, bool& connection_closed) {
                return process_request(stream, close_connection, connection_closed, nullptr);
            });
        // Closing after the library returns keeps Serve's rule that each call serves one
        // connection and then closes it.
        httplib::detail::close_served_socket(sock);
    }

private:
    // The library calls this for each accepted connection; the room now owns the socket, and
    // returning at once frees the listening thread for the next accept.
    bool process_and_close_socket(socket_t sock, std::chrono::steady_clock::time_point accepted) override {
        room_->admit(static_cast<ConnectionRoom::Socket>(sock), accepted);
        return true;
    }

    ConnectionRoom* room_ = nullptr;
};

}  // namespace

struct HttpServer::Impl {
    Options options;
    RoomServer server;
    std::unique_ptr<ConnectionRoom> room;
    BatchLedger batches;
    std::unique_ptr<Gate> gate;
    std::uint16_t port = 0;
    std::thread thread;
    // stopped lets stop run its body once, whether it comes from the destructor or an explicit
    // call.
    std::atomic<bool> stopped{false};

    httplib::Server::HandlerResponse pre_route(const httplib::Request& request, httplib::Response& response);
    void serve_asset(const httplib::Request& request, httplib::Response& response);
    void open_events(httplib::Response& response);
    void accept_batch(const httplib::Request& request, httplib::Response& response);
};

httplib::Server::HandlerResponse HttpServer::Impl::pre_route(const httplib::Request& request,
                                                             httplib::Response& response) {
    using HR = httplib::Server::HandlerResponse;
    // A refused request gets only the gate's status and Connection: close; with one request per
    // connection, any unread body is never read.
    Verdict verdict = gate->check(facts_of(request));
    if (!verdict.allowed()) {
        response.status = verdict.refuse_status;
        response.set_header("Connection", "close");
        return HR::Handled;
    }
    switch (verdict.route) {
        case Route::Exchange:
            // The token exchange answers with a redirect to "/" that sets the cookie derived from
            // the gate's secret.
            response.status = 303;
            response.set_header("Location", "/");
            response.set_header("Set-Cookie", auth_cookie(gate->secret()));
            return HR::Handled;
        case Route::Asset:
            serve_asset(request, response);
            return HR::Handled;
        case Route::Events:
            open_events(response);
            return HR::Handled;
        case Route::Call: {
            if (!is_json_content_type(request.get_header_value("Content-Type"))) {
                response.status = 415;
                response.set_header("Connection", "close");
                return HR::Handled;
            }
            // A body without a length would be read until the client stops.
            if (!request.has_header("Content-Length")) {
                response.status = 411;
                response.set_header("Connection", "close");
                return HR::Handled;
            }
            std::string length = request.get_header_value("Content-Length");
            char* end = nullptr;
            // The length must be decimal with nothing after it: "10x" stops at 'x' and an empty
            // value leaves end at the start, so both give 413, as does anything above
            // kMaxBatchBytes.
            unsigned long long bytes = std::strtoull(length.c_str(), &end, 10);
            if (end == length.c_str() || *end != '\0' || bytes > kMaxBatchBytes) {
                response.status = 413;
                response.set_header("Connection", "close");
                return HR::Handled;
            }
            const std::string batch_header(kBatchHeader);
            // The batch header is optional, but when sent it must appear exactly once and read as
            // a batch number, otherwise the answer is 400.
            if (request.has_header(batch_header.c_str()) &&
                (request.get_header_value_count(batch_header.c_str()) != 1 ||
                 !is_batch_number(request.get_header_value(batch_header.c_str())))) {
                response.status = 400;
                response.set_header("Connection", "close");
                return HR::Handled;
            }
            // An unknown stream id is refused before the body is read; a recently ended stream
            // still passes so its batch is accepted.
            auto found = options.hub->find(request.get_header_value(std::string(kStreamHeader).c_str()));
            if (found.state == EventHub::StreamState::Unknown) {
                response.status = 409;
                response.set_header("Connection", "close");
                return HR::Handled;
            }
            return HR::Unhandled;  // the call handler reads the body
        }
    }
    return HR::Unhandled;
}

void HttpServer::Impl::serve_asset(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    // "/" means index.html, the only asset rebuilt per response with fresh nonces and its own
    // policy header, which the post-routing handler leaves in place.
    std::string lookup = path == "/" ? "/index.html" : path;
    const Asset* asset = options.assets->find(lookup);
    if (asset == nullptr) {
        response.status = 404;
        return;
    }
    response.status = 200;
    const std::string content_type(asset->content_type());
    if (lookup == "/index.html") {
        PreparedPage page = prepare_index_page(*asset->bytes(), options.random);
        response.set_header("Content-Security-Policy", content_security_policy(port, page.style_nonces));
        response.set_content(page.html, content_type);
        return;
    }
    // Every other file goes out as stored when the client takes Brotli.
    response.set_header("Vary", "Accept-Encoding");
    // The stored compressed bytes go out unchanged; Vary is set on both paths so caches keep the
    // two encodings apart.
    if (accepts_brotli(request.get_header_value("Accept-Encoding"))) {
        const std::span<const std::uint8_t> stored = asset->compressed();
        response.set_header("Content-Encoding", "br");
        response.set_content(reinterpret_cast<const char*>(stored.data()), stored.size(), content_type);
        return;
    }
    const std::string* bytes = asset->bytes();
    // Without Brotli the uncompressed bytes are required, and an asset lacking them gives 500.
    if (bytes == nullptr) {
        response.status = 500;
        return;
    }
    response.set_content(*bytes, content_type);
}

void HttpServer::Impl::open_events(httplib::Response& response) {
    // Opening supersedes any earlier stream; each provider call waits up to the ping interval,
    // then writes frames or a ping and ends the body once the stream is finished.
    std::shared_ptr<EventStream> stream = options.hub->open_stream();
    EventHub* hub = options.hub;
    response.status = 200;
    response.set_chunked_content_provider(
        "text/event-stream; charset=utf-8",
        [stream](std::size_t, httplib::DataSink& sink) {
            EventStream::Pull pull = stream->pull(std::chrono::duration_cast<std::chrono::milliseconds>(kPingInterval));
            if (!pull.bytes.empty()) {
                // Returning false on a failed write ends the response.
                if (!sink.write(pull.bytes.data(), pull.bytes.size())) return false;
            } else if (!pull.finished) {
                if (!sink.write(kSsePing.data(), kSsePing.size())) return false;
            }
            // A finished stream gets no ping: its last frames, if any, are written and done()
            // closes the chunked body.
            if (pull.finished) sink.done();
            return true;
        },
        [stream, hub](bool) { hub->stream_ended(stream); });
}

void HttpServer::Impl::accept_batch(const httplib::Request& request, httplib::Response& response) {
    // The stream is looked up again because it may have ended since pre_route checked it.
    const std::string sid = request.get_header_value(std::string(kStreamHeader).c_str());
    auto found = options.hub->find(sid);
    if (found.state == EventHub::StreamState::Unknown) {
        response.status = 409;
        response.set_header("Connection", "close");
        return;
    }
    auto items = parse_batch(request.body);
    if (!items) {
        set_text(response, 400, items.error());
        response.set_header("Connection", "close");
        return;
    }
    // A batch sent again that was taken the first time: its calls ran (or
    // run) once, and their replies reach the stream from that run.
    const std::string batch_header(kBatchHeader);
    if (request.has_header(batch_header.c_str()) &&
        !batches.take(sid, request.get_header_value(batch_header.c_str()))) {
        // take is consulted only when the header is present, so a batch without one always runs; a
        // refused repeat still gets the same 202 and count.
        response.status = 202;
        response.set_content("{\"accepted\":" + std::to_string(items->size()) + "}", "application/json");
        return;
    }
    // Replies hold only a weak pointer, so a late reply to a vanished stream is dropped; for a
    // recently ended stream found.stream is null and every reply is dropped.
    std::weak_ptr<EventStream> target = found.stream;
    std::vector<PendingCall> calls;
    calls.reserve(items->size());
    for (BatchItem& item : *items) {
        std::uint64_t id = item.id;
        Reply reply([target, id](Answer answer) {
            if (auto stream = target.lock()) stream->push(sse_frame("reply", reply_message(id, answer)));
        });
        calls.push_back(PendingCall{std::move(item), std::move(reply)});
    }
    std::size_t count = calls.size();
    options.on_batch(std::move(calls));
    response.status = 202;
    response.set_content("{\"accepted\":" + std::to_string(count) + "}", "application/json");
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    RoomServer& server = impl->server;
    // Connections wait in the room (the silent ones without a thread) and
    // are served by its threads.
    ConnectionRoom::Limits limits;
    limits.serving_threads = kServerThreads;
    limits.max_silent = kMaxSilentConnections;
    limits.max_spoken = kMaxQueuedConnections;
    limits.head_deadline = kRequestHeadDeadline;
    limits.spoken_grace = kSpokenHeadGrace;
    RoomServer* room_server = &impl->server;
    // A null room means its wake-up sockets could not be made, and this is reported as a listen
    // failure.
    impl->room = ConnectionRoom::open(limits, [room_server](ConnectionRoom::Socket socket, auto head_from) {
        room_server->serve(socket, head_from);
    });
    if (!impl->room) return std::unexpected(std::string("无法在 127.0.0.1 上监听"));
    server.set_room(impl->room.get());
    // With this queue, each accepted connection reaches process_and_close_socket on the listening
    // thread and enters the room there.
    server.new_task_queue = [] { return new HandOnQueue; };
    server.set_tcp_nodelay(true);
    // One request per connection: nothing a client sends after a request
    // (a refused request's unread body among it) is ever read as the next
    // one, and no idle connection holds a server thread.
    server.set_keep_alive_max_count(1);
    // duration_cast truncates to whole seconds, so a 1500 ms deadline gives a 1 s keep-alive
    // timeout.
    server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kRequestHeadDeadline).count());
    server.set_request_line_max_length(kMaxRequestLineBytes);
    server.set_header_max_length(kMaxHeaderBytes);
    server.set_header_max_count(kMaxHeaderCount);
    server.set_request_head_timeout(kRequestHeadDeadline.count());
    server.set_payload_max_length(kMaxBatchBytes);
    // The listening thread blocks in accept() until a connection comes: no
    // wake-ups at rest (the library's default on Windows looks every 10 ms,
    // and a longer look-interval slows accepting a burst under Wine). The
    // unpatched library would still call select() with this zero interval on
    // Windows and spin; the build's patch makes it block there too.
    // stop() closes the socket, which ends the accept at once.
    server.set_idle_interval(0, 0);
    // Our own socket options only: the library's default sets SO_REUSEADDR,
    // which on Windows lets another program bind the same port.
    server.set_socket_options([](socket_t sock) {
#ifdef _WIN32
        BOOL yes = TRUE;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
        (void)sock;
#endif
    });

    // The preferred port is tried first; if it is zero, absent or fails to bind, any free port is
    // taken, and if both fail start returns the error.
    int port = -1;
    if (impl->options.preferred_port && *impl->options.preferred_port != 0) {
        if (server.bind_to_port("127.0.0.1", *impl->options.preferred_port)) port = *impl->options.preferred_port;
    }
    if (port <= 0) port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(std::string("无法在 127.0.0.1 上监听"));
    impl->port = static_cast<std::uint16_t>(port);
    // The gate is built only once the bound port is known, since it takes the port.
    impl->gate = std::make_unique<Gate>(impl->port, impl->options.token, impl->options.secret);

    Impl* self = impl.get();
    server.set_pre_routing_handler(
        [self](const httplib::Request& request, httplib::Response& response) { return self->pre_route(request, response); });
    server.Post("/api/call", [self](const httplib::Request& request, httplib::Response& response) {
        self->accept_batch(request, response);
    });
    // Every response gets these headers; the nonce-free default policy is added only when the
    // handler set none, so index.html keeps its own policy.
    server.set_post_routing_handler([self](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Cross-Origin-Resource-Policy", "same-origin");
        if (!response.has_header("Content-Security-Policy"))
            response.set_header("Content-Security-Policy", content_security_policy(self->port, {}));
    });
    // start polls is_running every millisecond for up to 10 s and returns the server even if that
    // wait runs out.
    impl->thread = std::thread([self] { self->server.listen_after_bind(); });
    // stop() only reaches a server that is already listening.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::launch_url() const {
    // The token rides as the "t" parameter, which facts_of reads as the request's token.
    return local_origin(impl_->port) + "/?t=" + impl_->options.token;
}

void HttpServer::stop() {
    // Streams close first so their providers see finished and end; the listener stops and its
    // thread is joined so no new connection is admitted; the room stops last, closing waiting
    // connections and joining its threads.
    if (!impl_ || impl_->stopped.exchange(true)) return;
    impl_->options.hub->close_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->room->stop();
}

}  // namespace veilmark::config
