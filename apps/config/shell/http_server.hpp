// The page server on 127.0.0.1: the page files, the cookie exchange, the
// event stream and the call endpoint, every request behind the gate's
// checks. The only user of the HTTP library.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_store.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/random_source.hpp"

namespace veilmark::config {

inline constexpr std::size_t kMaxBatchBytes = 8 * 1024 * 1024;

// Bounds of a request's head, checked while it is read: longer request
// lines are refused with 414, more header bytes or lines with 431, and a
// head not complete this long after its connection was accepted drops the
// connection. Every connection carries one request.
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 64;
inline constexpr std::chrono::milliseconds kRequestHeadDeadline{2000};

// A connection that has sent nothing holds no thread: up to
// kMaxSilentConnections wait at once, each dropped unread if still silent at
// its head deadline (counted from its acceptance); beyond them a new
// connection is closed unread as soon as it is accepted. One that has spoken
// waits for one of kServerThreads threads, up to kMaxQueuedConnections of
// them (beyond, closed unread); it is served however long it waited, its
// head getting at least kSpokenHeadGrace to arrive in full.
inline constexpr std::size_t kServerThreads = 16;
inline constexpr std::size_t kMaxQueuedConnections = 256;
inline constexpr std::size_t kMaxSilentConnections = 1024;
inline constexpr std::chrono::milliseconds kSpokenHeadGrace{500};

// One call of a posted batch with its reply channel, which answers on the
// stream the batch named (or drops the answer when that stream is gone).
struct PendingCall {
    BatchItem item;
    Reply reply;
};

// Receives each accepted batch on an HTTP thread; it must hand the calls on
// (in order) and return without running them.
using BatchHandler = std::function<void(std::vector<PendingCall>)>;

class HttpServer {
public:
    struct Options {
        std::string token;   // one-time launch token
        std::string secret;  // cookie secret
        RandomSource random;
        const AssetStore* assets = nullptr;
        EventHub* hub = nullptr;
        BatchHandler on_batch;
        // Tried first; a random free port when absent or taken.
        std::optional<std::uint16_t> preferred_port;
    };

    // Binds 127.0.0.1 and starts serving on a thread of its own.
    static std::expected<std::unique_ptr<HttpServer>, std::string> start(Options options);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:P/?t=TOKEN"
    [[nodiscard]] std::string launch_url() const;
    // Ends the streams, stops accepting and waits for the serving thread.
    void stop();

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace veilmark::config
