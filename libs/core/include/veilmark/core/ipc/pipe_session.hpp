// Serving one connected pipe client, apart from the system calls: line
// framing with a size cap, a time limit for each line, parsing, the log of
// unreadable lines and the hand-off of each command to the agent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/core/ipc/ipc_request.hpp"

namespace veilmark {

using SteadyTime = std::chrono::steady_clock::time_point;

// The connected client as the session sees it.
class ServerConnection {
public:
    enum class ReadStatus { Data, End, TimedOut };
    struct ReadResult {
        ReadStatus status = ReadStatus::End;
        std::size_t bytes = 0;
    };

    virtual ~ServerConnection() = default;
    // Waits until some bytes arrive (Data, at least one byte), the client
    // closes or the connection fails (End), or the deadline passes.
    virtual ReadResult read(std::span<char> buffer, SteadyTime deadline) = 0;
    // Writes every byte before the deadline; false on failure or time-out.
    virtual bool write_all(std::string_view bytes, SteadyTime deadline) = 0;
};

struct SessionLimits {
    std::chrono::milliseconds idle_limit{5000};
    // The whole connection's time: past it, no further line is answered.
    std::chrono::milliseconds life_limit{30000};
    std::chrono::milliseconds write_limit{5000};
    std::size_t max_line_bytes = 64 * 1024;
};

enum class SessionEnd { ClientClosed, IdleTimeout, LifeLimit, LineTooLong, WriteFailed };

// Answers one parsed command.
using CommandHandler = std::function<Response(Command command)>;

// What the session knows about a line beyond its command: whether further
// complete lines of the client already wait behind it (sent in one write).
struct LineFacts {
    bool more_lines_follow = false;
};
using CommandHandlerWithFacts = std::function<Response(Command command, LineFacts facts)>;

// Serves lines until the connection ends. Each non-blank line ("\n" ended,
// one "\r" before it dropped) is answered by one reply line; an unreadable
// line is logged as a warning and answered with an error. A line that is not
// UTF-8 or a read failure ends the connection without a reply; so does a
// line that is not complete within the idle limit, and every line once the
// connection has lasted its life limit. A line longer than the cap gets an
// error reply and ends the connection.
SessionEnd serve_connection(ServerConnection& connection, const SessionLimits& limits, const CommandHandler& handle);
SessionEnd serve_connection(ServerConnection& connection, const SessionLimits& limits,
                            const CommandHandlerWithFacts& handle);

// The line as a warning quotes it: whole up to 120 characters, else its first
// 120 characters and "…（共 {n} 字符）".
std::string ipc_line_preview(std::string_view line);

// How long the agent has to answer a request. The window commands (hide,
// show, toggle, release_windows, adopt_windows) may wait up to 5 s for other
// programs' windows to change, so they get longer, yet less than the 10 s a
// client reads for its reply.
inline constexpr std::chrono::milliseconds kAgentReplyLimit{3000};
inline constexpr std::chrono::milliseconds kWindowCommandReplyLimit{8000};
// `set_autostart` runs the task scheduler's tool up to twice (a query, then
// a change), each run limited to 30 s: its reply may take that long.
inline constexpr std::chrono::milliseconds kAutostartReplyLimit{65000};

// Whether the command shows or hides windows.
bool is_window_command(const Command& command);

// How the pipe thread reaches the agent.
struct AgentHandOff {
    IpcRequestSender requests;
    // Posts WM_AGENT_IPC_REQUEST to the agent window; false when that fails.
    std::function<bool()> notify_agent;
    std::chrono::milliseconds timeout = kAgentReplyLimit;
    // The limit for the window commands.
    std::chrono::milliseconds window_timeout = kWindowCommandReplyLimit;
    // The limit for `set_autostart`.
    std::chrono::milliseconds autostart_timeout = kAutostartReplyLimit;
};

// Queues the command with a fresh reply channel, notifies the agent and waits
// for its reply (up to the limit for its kind); an error reply (texts 40, 41,
// 42) when the queue is closed, the agent cannot be notified, or no reply
// comes in time.
Response hand_to_agent(const AgentHandOff& agent, Command command, std::uint32_t client_pid, bool client_privileged,
                       bool more_lines_follow = false);

}  // namespace veilmark
