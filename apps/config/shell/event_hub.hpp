// The page's event streams (server-sent events): replies to calls and native
// events travel on the newest authenticated stream; a newer stream takes
// over from the one before it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/random_source.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::config {

// "event: <name>\ndata: <data>\n\n"
std::string sse_frame(std::string_view event, std::string_view data);
inline constexpr std::string_view kSsePing = ": ping\n\n";

// Events that wait for a stream when none is open (at most this many).
inline constexpr std::size_t kBufferedEventLimit = 64;
// A batch for a stream that ended this recently is still accepted (its
// replies are dropped): the page's last save on leaving must not be refused.
inline constexpr std::chrono::seconds kEndedStreamGrace{5};

class EventStream {
public:
    explicit EventStream(std::string id) : id_(std::move(id)) {}
    [[nodiscard]] const std::string& id() const { return id_; }

    // Queues a frame; false when the stream takes no more.
    bool push(std::string frame);

    struct Pull {
        std::string bytes;      // frames to write now (empty after a quiet wait)
        bool finished = false;  // nothing more will come: close after writing
    };
    // Waits up to `wait` for frames.
    Pull pull(std::chrono::milliseconds wait);

    // Takes no more frames; those queued are still pulled, then finished.
    void finish();
    [[nodiscard]] bool open() const;

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> frames_;
    bool finished_ = false;
};

class EventHub {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit EventHub(RandomSource random, Clock clock = [] { return std::chrono::steady_clock::now(); });

    // A new stream, now the current one: it starts with `hello` and then the
    // buffered events. The stream before it gets `superseded` and ends.
    std::shared_ptr<EventStream> open_stream();

    // The server's connection of a stream ended.
    void stream_ended(const std::shared_ptr<EventStream>& stream);

    enum class StreamState { Live, RecentlyEnded, Unknown };
    struct Lookup {
        StreamState state = StreamState::Unknown;
        std::shared_ptr<EventStream> stream;  // for Live
    };
    Lookup find(std::string_view id);

    // Sends {"event":name,"payload":payload} as `emit` to the current stream.
    // With none open, "open-restore" and "open-about" wait for the next one
    // (up to kBufferedEventLimit); every other event is dropped.
    void emit(std::string_view event, const json::Value& payload);

    // Ends every stream (the program is closing).
    void close_all();

    [[nodiscard]] std::size_t live_streams() const;
    // When the last stream ended; none while one is open or before any.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> idle_since() const;

private:
    void forget_old_ended_locked(std::chrono::steady_clock::time_point now);

    RandomSource random_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<EventStream> current_;
    std::map<std::string, std::weak_ptr<EventStream>, std::less<>> live_;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> ended_;
    std::deque<std::string> buffered_;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
};

}  // namespace veilmark::config
