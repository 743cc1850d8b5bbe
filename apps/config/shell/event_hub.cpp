/*
 * Carries frames to the page over server-sent event streams. Each EventStream is a locked queue:
 * push fills it, pull drains it with a timed wait, and finish stops new frames while queued ones
 * still drain. EventHub keeps the newest stream as current and indexes live streams weakly by id.
 * It also remembers ended ids for kEndedStreamGrace, so find can tell a live stream from one just
 * ended or never known. open_stream supersedes the stream before it, and stream_ended moves a
 * stream from live to ended.
 */
#include "shell/event_hub.hpp"

namespace veilmark::config {

std::string sse_frame(std::string_view event, std::string_view data) {
    std::string frame = "event: ";
    frame.append(event);
    frame.append("\ndata: ");
    frame.append(data);
    frame.append("\n\n");
    return frame;
}

bool EventStream::push(std::string frame) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return false;
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
    return true;
}

EventStream::Pull EventStream::pull(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The wait returns early on a frame or on finish; on timeout the pull comes back empty and not
    // finished, which the server turns into a ping.
    changed_.wait_for(lock, wait, [&] { return !frames_.empty() || finished_; });
    Pull pull;
    // All queued frames are joined into one write, so frames pushed before finish still go out
    // before the finished flag is seen.
    while (!frames_.empty()) {
        pull.bytes += frames_.front();
        frames_.pop_front();
    }
    pull.finished = finished_;
    return pull;
}

void EventStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool EventStream::open() const {
    std::lock_guard lock(mutex_);
    return !finished_;
}

EventHub::EventHub(RandomSource random, Clock clock) : random_(std::move(random)), clock_(std::move(clock)) {}

std::shared_ptr<EventStream> EventHub::open_stream() {
    auto stream = std::make_shared<EventStream>(random_hex(random_, 16));
    json::Value hello = json::make_object();
    hello.add("stream", json::Value(stream->id()));
    stream->push(sse_frame("hello", json::write_compact(hello)));

    std::shared_ptr<EventStream> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(current_);
        current_ = stream;
        live_.insert_or_assign(stream->id(), stream);
        // Buffered events go in after the hello frame already pushed, so hello is always the new
        // stream's first frame.
        while (!buffered_.empty()) {
            stream->push(std::move(buffered_.front()));
            buffered_.pop_front();
        }
        idle_since_.reset();
    }
    // The superseded frame is pushed before finish, because push refuses frames once a stream is
    // finished.
    if (previous) {
        previous->push(sse_frame("superseded", "{}"));
        previous->finish();
    }
    return stream;
}

void EventHub::stream_ended(const std::shared_ptr<EventStream>& stream) {
    stream->finish();
    std::lock_guard lock(mutex_);
    auto now = clock_();
    live_.erase(stream->id());
    ended_.insert_or_assign(stream->id(), now);
    if (current_ == stream) current_.reset();
    forget_old_ended_locked(now);
    if (live_.empty()) idle_since_ = now;
}

void EventHub::forget_old_ended_locked(std::chrono::steady_clock::time_point now) {
    for (auto it = ended_.begin(); it != ended_.end();) {
        // An entry at or past the grace is erased; with the 5 s grace, a stream ended at t=0 is
        // still RecentlyEnded at 4.9 s and Unknown from 5 s.
        it = now - it->second >= kEndedStreamGrace ? ended_.erase(it) : std::next(it);
    }
}

EventHub::Lookup EventHub::find(std::string_view id) {
    std::lock_guard lock(mutex_);
    forget_old_ended_locked(clock_());
    if (auto live = live_.find(id); live != live_.end()) {
        // A weak entry whose stream is gone, or is finished but not yet ended by its connection,
        // is reported as recently ended rather than unknown.
        if (auto stream = live->second.lock(); stream && stream->open()) return {StreamState::Live, stream};
        // Superseded, its connection not yet gone: its replies are dropped.
        return {StreamState::RecentlyEnded, nullptr};
    }
    if (ended_.contains(id)) return {StreamState::RecentlyEnded, nullptr};
    return {StreamState::Unknown, nullptr};
}

void EventHub::emit(std::string_view event, const json::Value& payload) {
    json::Value body = json::make_object();
    body.add("event", json::Value(event));
    body.add("payload", payload);
    std::string frame = sse_frame("emit", json::write_compact(body));
    std::lock_guard lock(mutex_);
    // A push refused by a finished current stream falls through to the same buffering as having no
    // stream.
    if (current_ && current_->push(frame)) return;
    if ((event == "open-restore" || event == "open-about") && buffered_.size() < kBufferedEventLimit)
        buffered_.push_back(std::move(frame));
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : live_)
        if (auto stream = weak.lock()) stream->finish();
    current_.reset();
}

std::size_t EventHub::live_streams() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

std::optional<std::chrono::steady_clock::time_point> EventHub::idle_since() const {
    std::lock_guard lock(mutex_);
    return idle_since_;
}

}  // namespace veilmark::config
