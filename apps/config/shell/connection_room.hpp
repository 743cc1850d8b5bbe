// Where the page server's accepted connections wait before a thread serves
// them. A connection that has sent nothing yet holds no thread: one watcher
// thread waits for any of them to speak, and drops each one still silent
// when its request head is due (counted from its acceptance). A connection
// that has spoken goes to the serving threads, which serve it even when its
// turn comes after that time (with a short grace to finish its head), so a
// crowd of silent connections can neither hold the threads nor make a
// client that spoke lose its request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace veilmark::config {

class ConnectionRoom {
public:
    // A socket handle as the platform's socket calls take it.
    using Socket = std::uintptr_t;
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t serving_threads = 16;
        // Connections that have not spoken; beyond, a new one is closed
        // unread at once.
        std::size_t max_silent = 1024;
        // Connections that spoke and wait for a serving thread; beyond, a
        // newly spoken one is closed unread.
        std::size_t max_spoken = 256;
        // A connection still silent this long after its acceptance is dropped.
        std::chrono::milliseconds head_deadline{2000};
        // A spoken connection whose head time has (nearly) run out when a
        // thread takes it gets at least this long to finish its head.
        std::chrono::milliseconds spoken_grace{500};
    };

    // Serves one connection on a serving thread and closes it; `head_from`
    // is the moment its head's time counts from.
    using Serve = std::function<void(Socket, Clock::time_point head_from)>;

    // Starts the watcher and the serving threads; null (nothing started)
    // when the watcher's wake-up sockets cannot be made.
    static std::unique_ptr<ConnectionRoom> open(Limits limits, Serve serve);
    ~ConnectionRoom();  // stop()
    ConnectionRoom(const ConnectionRoom&) = delete;
    ConnectionRoom& operator=(const ConnectionRoom&) = delete;

    // Takes a just accepted connection (closed at once when the room is full
    // or stopped).
    void admit(Socket socket, Clock::time_point accepted);

    // Closes every waiting connection, lets the serving threads finish what
    // they serve and joins every thread.
    void stop();

    // Connections waiting silent, and spoken ones waiting for a thread.
    [[nodiscard]] std::size_t silent_count() const;
    [[nodiscard]] std::size_t spoken_count() const;

private:
    struct Waiting {
        Socket socket;
        Clock::time_point accepted;
    };

    ConnectionRoom(Limits limits, Serve serve, Socket wake_receiver, Socket wake_sender);
    void watch();
    void serve_loop();
    void wake_watcher_locked();

    Limits limits_;
    Serve serve_;
    Socket wake_receiver_;
    Socket wake_sender_;

    mutable std::mutex mutex_;
    std::condition_variable spoken_ready_;
    std::vector<Waiting> silent_;   // only the watcher removes entries
    std::deque<Waiting> spoken_;
    bool wake_pending_ = false;
    bool stopping_ = false;
    std::thread watcher_;
    std::vector<std::thread> servers_;
};

}  // namespace veilmark::config
