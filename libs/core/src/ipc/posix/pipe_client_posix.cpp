// The host build has no named pipes: opening always fails as for a pipe that
// does not exist. Tests of the client logic use their own transport.
#include <cerrno>
#include <thread>

#include "veilmark/core/ipc/pipe_client_transport.hpp"

namespace veilmark {

PipeClientTransport system_pipe_transport() {
    return PipeClientTransport{
        [](const std::string&) -> std::expected<std::unique_ptr<PipeStream>, OsError> {
            return std::unexpected(os_error(ENOENT));
        },
        [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); },
        [](const OsError&) { return false; },
        [](const std::string&, std::chrono::milliseconds limit) { std::this_thread::sleep_for(limit); },
        [] { return std::chrono::steady_clock::now(); }};
}

}  // namespace veilmark
