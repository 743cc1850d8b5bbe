// The client side of the pipe: one blocking call opens the pipe (retrying
// while core is absent or busy), writes one Command line, reads one Response
// line and closes the connection; while another client holds the pipe it
// waits for it within busy_limit. Used by a second start of core and by the
// settings program. Before writing, the client checks that core serves the
// pipe (server_check.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {

struct PipeClient {
    std::string path = "\\\\.\\pipe\\veilmark";
    // Slept after every failed attempt to open the pipe, the last one included.
    std::chrono::nanoseconds delay = std::chrono::milliseconds(40);
    // Attempts to open the pipe; 0 counts as 1.
    std::uint32_t attempts = 25;
    // How long one call waits, in all, for core's single instance while
    // another client holds it. A busy pipe is no sign that core is gone:
    // core serves each client in a few milliseconds, but calls made at once
    // queue behind each other, and on a slow, busy machine the last of
    // eight waited over a second. An absent pipe is not waited for.
    std::chrono::milliseconds busy_limit = std::chrono::milliseconds(3000);
    // Limit of each read of the reply; core may take 3 s to answer.
    std::chrono::milliseconds read_limit = std::chrono::seconds(10);
    // The programs accepted as the server, compared as files (not as path
    // text). None listed: no server is accepted by its image.
    std::vector<std::filesystem::path> server_programs;
};

// The defaults above; the accepted servers are Veilmark.exe and core.exe in
// this program's own folder.
PipeClient pipe_client_default();

// The text of a failure for a server that is not core.
inline constexpr std::string_view kPipeServerRefused = "命名管道的服务端不是本程序目录下的核心程序";

// A failure of send_command: the text shown to the user ("{system message}
// (os error {code})" for system failures, the reader's text for a malformed
// reply) and, for system failures, the code.
struct PipeClientError {
    std::string text;
    std::optional<std::uint32_t> os_code;
    friend bool operator==(const PipeClientError&, const PipeClientError&) = default;
};

// Blocks until the reply is read or a failure ends the call; a reply that
// does not come within read_limit is a failure (os error 258).
std::expected<Response, PipeClientError> send_command(const PipeClient& client, const Command& command);

// How long ipc_notify reads the reply to `set_autostart`: core may take
// 65 s for it (the task scheduler's tool, twice).
inline constexpr std::chrono::milliseconds kAutostartReadLimit{70000};

// send_command with the defaults (25 attempts), reading a set_autostart
// reply for up to kAutostartReadLimit. Any reply is a success here.
std::expected<Response, std::string> ipc_notify(const Command& command);

// send_command with one attempt; true exactly for an `ok` reply.
bool ipc_send_ok(const Command& command);

}  // namespace veilmark
