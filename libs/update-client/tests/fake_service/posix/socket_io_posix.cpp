#include "../socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veilmark::fake_service {

namespace {

// Every handle made here came from an int descriptor, so narrowing it back loses nothing.
int as_fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Reads errno when called, so call it straight after the failing call, before anything else can
// change errno.
std::string socket_error(std::string_view what) {
    return std::string(what) + " failed: " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> start_sockets() { return {}; }

std::expected<std::size_t, std::string> Connection::receive(char* buffer, std::size_t size) {
    for (;;) {
        // A result of 0 means the peer sent FIN and is passed on as a size of 0.
        const ssize_t received = recv(as_fd(handle_), buffer, size, 0);
        if (received >= 0) return static_cast<std::size_t>(received);
        if (errno != EINTR) return std::unexpected(socket_error("recv"));
    }
}

std::expected<void, std::string> Connection::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a peer-closed socket into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = send(as_fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(socket_error("send"));
        }
        // A partial write leaves the rest for the next round: 10 bytes with 4 sent leaves 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

void Connection::close() {
    if (handle_ == kNone) return;
    // shutdown sends FIN after the queued data before the descriptor is released; failures of
    // either call are ignored.
    shutdown(as_fd(handle_), SHUT_WR);
    ::close(as_fd(handle_));
    handle_ = kNone;
}

void Connection::reset() {
    if (handle_ == kNone) return;
    // Linger on with a zero timeout makes close drop unsent data and send RST instead of FIN.
    linger abortive{};
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    setsockopt(as_fd(handle_), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(as_fd(handle_));
    handle_ = kNone;
}

Listener::~Listener() {
    if (handle_ != Connection::kNone) ::close(as_fd(handle_));
}

std::expected<Listener, std::string> Listener::open_loopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(socket_error("socket"));
    // The listener owns the descriptor from here, so its destructor closes it on every early error
    // return below.
    Listener listener;
    listener.handle_ = fd;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return std::unexpected(socket_error("bind"));
    }
    if (listen(fd, SOMAXCONN) < 0) return std::unexpected(socket_error("listen"));
    // With port 0 the kernel chose the port at bind; getsockname reads it back so port() reports
    // the real one.
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        return std::unexpected(socket_error("getsockname"));
    }
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

std::expected<Connection, std::string> Listener::accept() {
    for (;;) {
        const int accepted = ::accept4(as_fd(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
            int no_delay = 1;
            setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
            return Connection(accepted);
        }
        // ECONNABORTED means a client went away before it was accepted, so the loop keeps waiting.
        if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(socket_error("accept"));
    }
}

}  // namespace veilmark::fake_service
