/*
 * Holds accepted connections until each sends something. A watcher thread polls the silent sockets
 * together with a wake socket, moves each one that becomes readable to the spoken queue, and
 * closes those still silent past the head deadline. A pool of serving threads takes spoken
 * connections and calls serve. admit, the watcher, the servers and stop share silent_, spoken_ and
 * the flags under one mutex. The destructor closes the wake sockets only after stop has joined
 * every thread.
 */
#include "shell/connection_room.hpp"

#include <algorithm>
#include <memory>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark::config {

namespace {

using Socket = ConnectionRoom::Socket;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
constexpr Socket kNoSocket = static_cast<Socket>(INVALID_SOCKET);
SOCKET native(Socket s) { return static_cast<SOCKET>(s); }
int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    return WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
}
// Used for every connection the room drops or discards: both directions are shut down before the
// close.
void close_unread(Socket s) {
    shutdown(native(s), SD_BOTH);
    closesocket(native(s));
}
// Used only for the wake pair.
void close_plain(Socket s) { closesocket(native(s)); }
bool make_nonblocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(native(s), FIONBIO, &on) == 0;
}
#else
using PollEntry = pollfd;
constexpr Socket kNoSocket = static_cast<Socket>(-1);
int native(Socket s) { return static_cast<int>(s); }
int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
}
void close_unread(Socket s) {
    shutdown(native(s), SHUT_RDWR);
    ::close(native(s));
}
void close_plain(Socket s) { ::close(native(s)); }
bool make_nonblocking(Socket s) {
    const int flags = fcntl(native(s), F_GETFL, 0);
    return flags >= 0 && fcntl(native(s), F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

// Failure maps to kNoSocket, so callers test a single value on both platforms.
Socket udp_socket() {
    auto s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#ifdef _WIN32
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
#else
    return s < 0 ? kNoSocket : static_cast<Socket>(s);
#endif
}

// A pair of loopback datagram sockets: a byte sent on the second makes the
// first readable, which ends the watcher's wait among the connections.
bool make_wake_pair(Socket& receiver, Socket& sender) {
    receiver = udp_socket();
    sender = udp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a port; getsockname then reads the chosen port back into
    // address, so the sender can connect to it.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The && chain stops at the first failing step, and both sockets are made nonblocking so that
    // neither drain nor a wake can block.
    bool ok = receiver != kNoSocket && sender != kNoSocket &&
              ::bind(native(receiver), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::getsockname(native(receiver), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              ::connect(native(sender), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              make_nonblocking(receiver) && make_nonblocking(sender);
    // On any failure, both sockets are closed and reset, so the caller sees none.
    if (!ok) {
        if (receiver != kNoSocket) close_plain(receiver);
        if (sender != kNoSocket) close_plain(sender);
        receiver = sender = kNoSocket;
    }
    return ok;
}

// Reads until recv stops returning bytes; because the receiver is nonblocking, the loop ends on
// would-block instead of waiting, discarding any number of queued wake bytes.
void drain(Socket receiver) {
    char buffer[64];
    while (::recv(native(receiver), buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace

// Returns null when network startup or the wake pair fails. On Windows, each room's WSAStartup is
// matched by WSACleanup, either on that failure path or in the destructor.
std::unique_ptr<ConnectionRoom> ConnectionRoom::open(Limits limits, Serve serve) {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
#endif
    Socket receiver = kNoSocket;
    Socket sender = kNoSocket;
    if (!make_wake_pair(receiver, sender)) {
#ifdef _WIN32
        WSACleanup();
#endif
        return nullptr;
    }
    return std::unique_ptr<ConnectionRoom>(new ConnectionRoom(limits, std::move(serve), receiver, sender));
}

ConnectionRoom::ConnectionRoom(Limits limits, Serve serve, Socket wake_receiver, Socket wake_sender)
    : limits_(limits), serve_(std::move(serve)), wake_receiver_(wake_receiver), wake_sender_(wake_sender) {
    // admit keeps the size below max_silent before pushing, so this capacity is never exceeded.
    silent_.reserve(limits_.max_silent);
    // The threads capture this, so the room must not move; open hands it out only behind a
    // unique_ptr.
    watcher_ = std::thread([this] { watch(); });
    // At least one serving thread is started, even when serving_threads is 0.
    for (std::size_t i = 0; i < std::max<std::size_t>(limits_.serving_threads, 1); ++i)
        servers_.emplace_back([this] { serve_loop(); });
}

// stop joins the threads that use the wake sockets before those sockets are closed.
ConnectionRoom::~ConnectionRoom() {
    stop();
    close_plain(wake_receiver_);
    close_plain(wake_sender_);
#ifdef _WIN32
    WSACleanup();
#endif
}

// The caller holds mutex_. At most one wake byte is outstanding until the watcher clears
// wake_pending_, and the send result is not checked.
void ConnectionRoom::wake_watcher_locked() {
    if (wake_pending_) return;
    wake_pending_ = true;
    const char byte = 1;
    ::send(native(wake_sender_), &byte, 1, 0);
}

// When the room is stopping or the silent list is full, the socket is closed at once and never
// enters the room; the close happens outside the lock.
void ConnectionRoom::admit(Socket socket, Clock::time_point accepted) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && silent_.size() < limits_.max_silent) {
            silent_.push_back(Waiting{socket, accepted});
            wake_watcher_locked();
            return;
        }
    }
    close_unread(socket);
}

// A second call returns immediately. A serving thread already inside serve_ finishes that call
// before join returns, and sockets left in either queue are closed last, outside the lock.
void ConnectionRoom::stop() {
    std::vector<Waiting> closing;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        wake_watcher_locked();
    }
    spoken_ready_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (std::thread& server : servers_)
        if (server.joinable()) server.join();
    {
        std::lock_guard lock(mutex_);
        closing.assign(silent_.begin(), silent_.end());
        closing.insert(closing.end(), spoken_.begin(), spoken_.end());
        silent_.clear();
        spoken_.clear();
    }
    for (const Waiting& waiting : closing) close_unread(waiting.socket);
}

std::size_t ConnectionRoom::silent_count() const {
    std::lock_guard lock(mutex_);
    return silent_.size();
}

std::size_t ConnectionRoom::spoken_count() const {
    std::lock_guard lock(mutex_);
    return spoken_.size();
}

// Each pass snapshots silent_ into poll entries, with entry 0 for the wake receiver, then sorts
// the results under the lock.
void ConnectionRoom::watch() {
    name_current_thread("veilmark-http-watch");
    std::vector<PollEntry> entries;
    std::vector<Socket> dropped;
    while (true) {
        int timeout_ms = -1;  // nothing waits: sleep until woken
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            entries.resize(silent_.size() + 1);
            entries[0] = PollEntry{};
            entries[0].fd = native(wake_receiver_);
            entries[0].events = POLLIN;
            auto first_due = Clock::time_point::max();
            for (std::size_t i = 0; i < silent_.size(); ++i) {
                entries[i + 1] = PollEntry{};
                entries[i + 1].fd = native(silent_[i].socket);
                entries[i + 1].events = POLLIN;
                first_due = std::min(first_due, silent_[i].accepted + limits_.head_deadline);
            }
            if (!silent_.empty()) {
                // The timeout runs to the earliest head deadline, rounded up and clamped to
                // 0..60000 ms: a deadline 2.3 ms away gives 3, and one already passed gives 0.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_due - Clock::now()).count();
                timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            }
        }
        // The poll runs outside the lock, so admit and the serving threads are not held up
        // meanwhile.
        const int ready = poll_sockets(entries.data(), entries.size(), timeout_ms);
        // A failed look (no buffers, say) is not tried again at once.
        if (ready < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ready > 0 && entries[0].revents != 0) drain(wake_receiver_);

        bool handed = false;
        {
            std::lock_guard lock(mutex_);
            // A connection admitted between the drain and this clear sends no byte, but no
            // connection is lost: it is already in silent_ and is included in the next snapshot.
            if (ready > 0 && entries[0].revents != 0) wake_pending_ = false;
            if (stopping_) return;
            // Entries admitted since the look sit behind the looked-at ones;
            // only this thread removes any.
            const std::size_t looked = entries.size() - 1;
            const auto now = Clock::now();
            std::size_t kept = 0;
            // Indices below looked still match the snapshot, because admit only appends to
            // silent_. Entries past it are kept unless their deadline has passed.
            for (std::size_t i = 0; i < silent_.size(); ++i) {
                const Waiting waiting = silent_[i];
                const bool spoke = i < looked && ready > 0 && entries[i + 1].revents != 0;
                if (spoke) {
                    // Bytes, or the end of the connection: a thread reads it.
                    if (spoken_.size() < limits_.max_spoken) {
                        spoken_.push_back(waiting);
                        handed = true;
                    } else {
                        dropped.push_back(waiting.socket);
                    }
                } else if (now - waiting.accepted >= limits_.head_deadline) {
                    dropped.push_back(waiting.socket);  // still silent when its head was due
                } else {
                    // Compacts in place and keeps the order, so later entries still follow earlier
                    // ones.
                    silent_[kept++] = waiting;
                }
            }
            silent_.resize(kept);
        }
        // Waiting threads are notified and dropped sockets closed only after the lock is released.
        if (handed) spoken_ready_.notify_all();
        for (Socket socket : dropped) close_unread(socket);
        dropped.clear();
    }
}

void ConnectionRoom::serve_loop() {
    name_current_thread("veilmark-http");
    while (true) {
        Waiting next{};
        {
            std::unique_lock lock(mutex_);
            // stopping_ wins over queued work; anything left in spoken_ is closed by stop.
            spoken_ready_.wait(lock, [&] { return stopping_ || !spoken_.empty(); });
            if (stopping_) return;
            next = spoken_.front();
            spoken_.pop_front();
        }
        // A client that spoke is served even when its turn came late: its
        // head gets at least the grace to arrive in full.
        auto head_from = next.accepted;
        // head_from is never earlier than now minus (deadline − grace). With a 5 s deadline and 1
        // s grace, a connection accepted 10 s ago gets now − 4 s, while one accepted 1 s ago keeps
        // its own time.
        const auto latest_start = Clock::now() - limits_.head_deadline + limits_.spoken_grace;
        if (head_from < latest_start) head_from = latest_start;
        serve_(next.socket, head_from);
    }
}

}  // namespace veilmark::config
