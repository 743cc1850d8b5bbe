// Thin blocking TCP sockets on the loopback interface, for the fake update
// service (Winsock on Windows, BSD sockets on the host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace veilmark::fake_service {

// One accepted connection; closed (gracefully) by the destructor.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::intptr_t handle) : handle_(handle) {}
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = kNone;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Bytes received into `buffer`; 0 when the peer has closed its side.
    std::expected<std::size_t, std::string> receive(char* buffer, std::size_t size);
    // Sends everything or fails.
    std::expected<void, std::string> send_all(std::string_view bytes);
    // Ends the connection with a FIN after what was sent.
    void close();
    // Ends the connection with a RST (abortive close).
    void reset();

    static constexpr std::intptr_t kNone = -1;

private:
    std::intptr_t handle_ = kNone;
};

// A listening socket on 127.0.0.1.
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& other) noexcept : handle_(other.handle_), port_(other.port_) { other.handle_ = Connection::kNone; }
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds 127.0.0.1:`port` (0 = any free port) and listens.
    static std::expected<Listener, std::string> open_loopback(std::uint16_t port);

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Waits for the next connection.
    std::expected<Connection, std::string> accept();

private:
    std::intptr_t handle_ = Connection::kNone;
    std::uint16_t port_ = 0;
};

// Starts the socket library once for the process (Winsock); harmless elsewhere.
std::expected<void, std::string> start_sockets();

}  // namespace veilmark::fake_service
