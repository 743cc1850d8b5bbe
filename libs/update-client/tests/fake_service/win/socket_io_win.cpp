#include "../socket_io.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace veilmark::fake_service {

namespace {

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

std::string socket_error(std::string_view what) {
    return std::string(what) + " failed with Winsock error " + std::to_string(WSAGetLastError());
}

}  // namespace

std::expected<void, std::string> start_sockets() {
    // A function-local static runs WSAStartup only once, even across threads. Its result is kept,
    // so each later call gives the same answer.
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0) return std::unexpected("WSAStartup failed with " + std::to_string(result));
    return {};
}

std::expected<std::size_t, std::string> Connection::receive(char* buffer, std::size_t size) {
    // Returns 0 when the peer has closed gracefully. SOCKET_ERROR becomes an error string.
    const int received = recv(as_socket(handle_), buffer, static_cast<int>(size), 0);
    if (received == SOCKET_ERROR) return std::unexpected(socket_error("recv"));
    return static_cast<std::size_t>(received);
}

std::expected<void, std::string> Connection::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = send(as_socket(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent == SOCKET_ERROR) return std::unexpected(socket_error("send"));
        // After a partial send the loop goes on with the bytes that are left.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

void Connection::close() {
    if (handle_ == kNone) return;
    // SD_SEND sends FIN after the queued data, before the socket is closed.
    shutdown(as_socket(handle_), SD_SEND);
    closesocket(as_socket(handle_));
    handle_ = kNone;
}

void Connection::reset() {
    if (handle_ == kNone) return;
    // Linger on with a zero timeout makes closesocket send RST and drop unsent data.
    linger abortive{};
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    setsockopt(as_socket(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    closesocket(as_socket(handle_));
    handle_ = kNone;
}

Listener::~Listener() {
    if (handle_ != Connection::kNone) closesocket(as_socket(handle_));
}

std::expected<Listener, std::string> Listener::open_loopback(std::uint16_t port) {
    if (auto started = start_sockets(); !started) return std::unexpected(started.error());
    const SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) return std::unexpected(socket_error("socket"));
    Listener listener;
    // The listener owns the socket from here, so its destructor closes it on every early return
    // below.
    listener.handle_ = static_cast<std::intptr_t>(handle);

    BOOL exclusive = TRUE;
    // Exclusive use stops any other socket from binding the same address and port. A failure here
    // is ignored.
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        return std::unexpected(socket_error("bind"));
    }
    if (listen(handle, SOMAXCONN) == SOCKET_ERROR) return std::unexpected(socket_error("listen"));
    // Reads back the port Winsock chose when `port` was 0.
    int length = sizeof address;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) {
        return std::unexpected(socket_error("getsockname"));
    }
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

std::expected<Connection, std::string> Listener::accept() {
    const SOCKET accepted = ::accept(as_socket(handle_), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return std::unexpected(socket_error("accept"));
    BOOL no_delay = TRUE;
    // Nagle off: small writes such as trickled chunks go out at once. A failure of setsockopt is
    // ignored.
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    return Connection(static_cast<std::intptr_t>(accepted));
}

}  // namespace veilmark::fake_service
