/*
 * Sends one command to core over a named pipe and reads one reply line. send_command_over opens
 * the pipe through a transport, retrying with delays and waiting for a free instance while the
 * pipe is busy. It then checks that the server is one of the expected programs, writes the
 * serialized command followed by a line feed, and parses the first line of the answer. The default
 * client's server list comes from the executable folder unless replace_default_server_programs has
 * set one; a mutex guards that override.
 */
#include "veilmark/core/ipc/pipe_client.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "unicode_space.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/ipc/pipe_client_transport.hpp"

namespace veilmark {
namespace {

constexpr std::size_t kReadBlock = 8192;

PipeClientError system_failure(const OsError& error) { return PipeClientError{error.text(), error.code}; }

std::unexpected<PipeClientError> failure(std::string text) { return std::unexpected(PipeClientError{std::move(text), std::nullopt}); }

std::expected<void, PipeClientError> write_whole(PipeStream& stream, std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = stream.write(bytes);
        if (!written) return std::unexpected(system_failure(written.error()));
        // A write of zero bytes ends the loop with an error instead of spinning forever.
        if (*written == 0) return failure("failed to write whole buffer");
        // min guards against a count larger than the bytes that were offered.
        bytes.remove_prefix(std::min(*written, bytes.size()));
    }
    return {};
}

// Bytes up to and including the first line feed, or up to the end of input.
std::expected<std::string, PipeClientError> read_first_line(PipeStream& stream, std::chrono::milliseconds limit) {
    std::string line;
    std::array<char, kReadBlock> block{};
    for (;;) {
        auto got = stream.read(block, limit);
        if (!got) return std::unexpected(system_failure(got.error()));
        // End of input returns what was read, which may be an empty line.
        if (*got == 0) return line;
        const std::string_view data(block.data(), *got);
        const std::size_t feed = data.find('\n');
        if (feed != std::string_view::npos) {
            // Bytes after the first line feed in the same block are dropped.
            line.append(data.substr(0, feed + 1));
            return line;
        }
        line.append(data);
    }
}

struct DefaultServers {
    std::mutex lock;
    std::optional<std::vector<std::filesystem::path>> replaced;
};

DefaultServers& default_servers() {
    static DefaultServers servers;
    return servers;
}

}  // namespace

void replace_default_server_programs(std::vector<std::filesystem::path> programs) {
    DefaultServers& servers = default_servers();
    const std::lock_guard guard(servers.lock);
    servers.replaced = std::move(programs);
}

PipeClient pipe_client_default() {
    PipeClient client;
    DefaultServers& servers = default_servers();
    const std::lock_guard guard(servers.lock);
    if (servers.replaced) {
        // The override is copied under the lock, so later replacements do not change this client.
        client.server_programs = *servers.replaced;
    } else {
        const std::filesystem::path folder = exe_dir();
        client.server_programs = {folder / "Veilmark.exe", folder / "core.exe"};
    }
    return client;
}

std::expected<Response, PipeClientError> send_command_over(const PipeClientTransport& transport,
                                                           const PipeClient& client, const Command& command) {
    // Zero attempts still makes one.
    const std::uint32_t attempts = client.attempts == 0 ? 1 : client.attempts;
    std::unique_ptr<PipeStream> stream;
    std::optional<OsError> last_error;
    // Set when the pipe is first found busy: core runs and serves another
    // client, so waiting for its instance is worth more than an attempt.
    std::optional<std::chrono::steady_clock::time_point> busy_until;
    const bool can_wait = transport.busy && transport.wait_for_instance && transport.now &&
                          client.busy_limit > std::chrono::milliseconds::zero();
    for (std::uint32_t k = 0; k < attempts;) {
        auto opened = transport.open(client.path);
        if (opened) {
            stream = std::move(*opened);
            break;
        }
        last_error = std::move(opened.error());
        // Busy waits count against busy_limit, not against attempts. With a 2-second limit, waits
        // repeat until 2 seconds after the first busy error; after that, each busy error costs a
        // delay and an attempt like any other failure.
        if (can_wait && transport.busy(*last_error)) {
            const auto now = transport.now();
            if (!busy_until) busy_until = now + client.busy_limit;
            if (now < *busy_until) {
                // Rounding up keeps the wait from ending just short of the deadline.
                transport.wait_for_instance(client.path,
                                            std::chrono::ceil<std::chrono::milliseconds>(*busy_until - now));
                continue;  // waiting is not an attempt
            }
        }
        transport.sleep(client.delay);
        ++k;
    }
    // The loop runs at least once, so last_error is set whenever no stream was opened.
    if (!stream) return std::unexpected(system_failure(*last_error));
    // The server's identity is checked before any command bytes are written.
    if (!pipe_server_accepted(stream->server_facts(client.server_programs))) {
        return failure(std::string(kPipeServerRefused));
    }

    if (auto sent = write_whole(*stream, command.serialize() + "\n"); !sent) return std::unexpected(sent.error());
    auto line = read_first_line(*stream, client.read_limit);
    if (!line) return std::unexpected(line.error());
    if (!is_valid_utf8(*line)) return failure("stream did not contain valid UTF-8");
    // Trimming removes the line feed and any trailing Unicode space before parsing.
    auto response = Response::deserialize(ipc_detail::trim_end_unicode_space(*line));
    if (!response) return failure(response.error().text());
    return std::move(*response);
}

std::expected<Response, PipeClientError> send_command(const PipeClient& client, const Command& command) {
    return send_command_over(system_pipe_transport(), client, command);
}

std::expected<Response, std::string> ipc_notify(const Command& command) {
    PipeClient client = pipe_client_default();
    // Core answers set_autostart only once the task scheduler is done.
    if (command.is<Command::SetAutostart>()) client.read_limit = kAutostartReadLimit;
    auto reply = send_command(client, command);
    // Only the text of the error is kept.
    if (!reply) return std::unexpected(std::move(reply.error().text));
    return std::move(*reply);
}

bool ipc_send_ok(const Command& command) {
    PipeClient client = pipe_client_default();
    // With a single attempt, a failed send and any answer other than Ok both give false.
    client.attempts = 1;
    auto reply = send_command(client, command);
    return reply && reply->is<Response::Ok>();
}

}  // namespace veilmark
