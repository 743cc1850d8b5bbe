// The pipe server of core: the thread "veilmark-ipc" serves one client at a
// time on one pipe instance, reads a Command per line, hands it to the agent
// (queue + WM_AGENT_IPC_REQUEST) and writes the agent's Response back as one
// line, answering with an error when the agent does not answer in time (3 s,
// 8 s for the commands that show or hide windows).
// Windows only.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "veilmark/core/ipc/client_check.hpp"
#include "veilmark/core/ipc/ipc_request.hpp"
#include "veilmark/core/ipc/pipe_session.hpp"
#include "veilmark/core/shell/agent_ids.hpp"

namespace veilmark {

struct PipeServerOptions {
    // How long the agent has to answer one request, and one window command.
    std::chrono::milliseconds agent_timeout = kAgentReplyLimit;
    std::chrono::milliseconds window_command_timeout = kWindowCommandReplyLimit;
    // How long a connection may take to deliver its next complete line
    // (counted from the connection or the last reply); then it is closed.
    std::chrono::milliseconds idle_limit{5000};
    // How long one connection may last in all, however busy it keeps; then
    // it is closed before its next line, so that no client can hold the only
    // instance for good.
    std::chrono::milliseconds life_limit{30000};
    // How long writing one reply may take before the connection is closed.
    std::chrono::milliseconds write_limit{5000};
    // The longest line read, line feed excluded; a longer one gets an error
    // reply and the connection is closed.
    std::size_t max_line_bytes = 64 * 1024;
    // What the server learns about a connected client's process; the default
    // reads the tokens and the image path. Tests replace it.
    std::function<PipeClientFacts(std::uint32_t client_pid)> client_facts;
};

// The error of start_pipe_server; core cannot go on without the thread and
// ends through its crash handler with this message.
inline constexpr std::string_view kIpcThreadStartFailed = "无法启动 IPC 线程";

// Spawns "veilmark-ipc" running run_pipe_server; the thread is never joined
// and ends with the process.
std::expected<void, std::string> start_pipe_server(std::string pipe_name, IpcRequestSender requests,
                                                   HWND agent_window, PipeServerOptions options = {});

// The thread body; never returns.
[[noreturn]] void run_pipe_server(const std::string& pipe_name, const IpcRequestSender& requests, HWND agent_window,
                                  const PipeServerOptions& options);

}  // namespace veilmark
