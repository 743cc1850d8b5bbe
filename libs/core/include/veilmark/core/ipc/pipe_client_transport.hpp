// The system side of the pipe client, replaceable for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "veilmark/common/os_error.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/ipc/server_check.hpp"

namespace veilmark {

// One open client connection; closed by the destructor.
class PipeStream {
public:
    virtual ~PipeStream() = default;
    // Bytes read; 0 once the other side has closed the connection. A read
    // that gets nothing within limit fails.
    virtual std::expected<std::size_t, OsError> read(std::span<char> buffer, std::chrono::milliseconds limit) = 0;
    // Bytes accepted; possibly fewer than given.
    virtual std::expected<std::size_t, OsError> write(std::string_view bytes) = 0;
    // What the system tells about the server, its image compared with the
    // given programs.
    virtual PipeServerFacts server_facts(std::span<const std::filesystem::path> programs) = 0;
};

struct PipeClientTransport {
    // Opens an existing pipe by name for reading and writing.
    std::function<std::expected<std::unique_ptr<PipeStream>, OsError>(const std::string& path)> open;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // The open failed because every instance of the pipe is taken (not
    // because the pipe does not exist). Unset: never.
    std::function<bool(const OsError&)> busy;
    // Waits until an instance of the named pipe takes a client, at most
    // limit (it may still be taken by another client then).
    std::function<void(const std::string& path, std::chrono::milliseconds limit)> wait_for_instance;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The real pipe (CreateFileW, WaitNamedPipeW), sleep and clock.
PipeClientTransport system_pipe_transport();

// Replaces, for this process, the servers pipe_client_default() accepts
// (and so those of ipc_notify and ipc_send_ok); for test programs that serve
// the product's pipe themselves.
void replace_default_server_programs(std::vector<std::filesystem::path> programs);

// send_command over the given transport.
std::expected<Response, PipeClientError> send_command_over(const PipeClientTransport& transport,
                                                           const PipeClient& client, const Command& command);

}  // namespace veilmark
