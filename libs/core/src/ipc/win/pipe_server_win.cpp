/*
 * Runs the named pipe server on Windows on one detached thread. PipeServer creates a single pipe
 * instance, retrying with growing delays, and waits for a client. It serves that client through
 * serve_connection on an OverlappedConnection and hands each command to the agent with
 * hand_to_agent. After each client it disconnects but keeps the instance, so the pipe name stays
 * held; whether a client may run privileged commands is found lazily, once per connection.
 */
#include "veilmark/core/ipc/pipe_server.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "veilmark/core/ipc/client_facts.hpp"
#include "veilmark/core/ipc/pipe_instance.hpp"
#include "veilmark/core/ipc/pipe_session.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/thread_name.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {
namespace {

// Waits after failed creations of the instance, by the number of failures before.
constexpr std::array<std::chrono::seconds, 3> kRetryDelays = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                               std::chrono::seconds(30)};

// Milliseconds left until the deadline, clamped to 0 for a past deadline and to at most
// 0x7FFFFFFF.
DWORD milliseconds_until(SteadyTime deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 0x7FFFFFFF));
}

// The connected instance, read and written with overlapped calls so that
// each wait has a limit.
class OverlappedConnection final : public ServerConnection {
public:
    // Borrows both handles; they are closed by their owner, not by this class.
    OverlappedConnection(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}

    // A completed read of 0 bytes and any failure, such as the client disconnecting, both report
    // End.
    ReadResult read(std::span<char> buffer, SteadyTime deadline) override {
        DWORD got = 0;
        switch (finish(ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped()),
                       deadline, got)) {
        case Outcome::Done: return {got == 0 ? ReadStatus::End : ReadStatus::Data, got};
        case Outcome::TimedOut: return {ReadStatus::TimedOut, 0};
        case Outcome::Failed: break;
        }
        return {ReadStatus::End, 0};
    }

    // Repeats until every byte is written. A write that completes with 0 bytes counts as a
    // failure, so the loop cannot spin.
    bool write_all(std::string_view bytes, SteadyTime deadline) override {
        while (!bytes.empty()) {
            DWORD put = 0;
            const BOOL started = WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped());
            if (finish(started, deadline, put) != Outcome::Done || put == 0) return false;
            bytes.remove_prefix(std::min<std::size_t>(put, bytes.size()));
        }
        return true;
    }

private:
    enum class Outcome { Done, TimedOut, Failed };

    HANDLE pipe_;
    HANDLE event_;
    // One OVERLAPPED is reused for each call; only one operation is in flight at a time.
    OVERLAPPED overlapped_{};

    // Resets the structure and the manual-reset event before each call, so a signal left by the
    // previous operation cannot end the next wait.
    OVERLAPPED& overlapped() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        ResetEvent(event_);
        return overlapped_;
    }

    // Completes the call just started; cancels it when the deadline passes.
    Outcome finish(BOOL started, SteadyTime deadline, DWORD& bytes) {
        // A call that finished at once skips the wait but still gets its byte count from
        // GetOverlappedResult.
        if (!started && GetLastError() != ERROR_IO_PENDING) return Outcome::Failed;
        if (!started && WaitForSingleObject(event_, milliseconds_until(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &overlapped_);
            // Waits for the call to end; it may still have completed.
            if (GetOverlappedResult(pipe_, &overlapped_, &bytes, TRUE)) return Outcome::Done;
            return Outcome::TimedOut;
        }
        return GetOverlappedResult(pipe_, &overlapped_, &bytes, TRUE) ? Outcome::Done : Outcome::Failed;
    }
};

// Waits for a client on the instance; true when one is connected.
bool wait_for_client(HANDLE pipe, HANDLE event) {
    // ConnectNamedPipe on an overlapped handle usually reports ERROR_IO_PENDING, and the wait for
    // it has no time limit. ERROR_PIPE_CONNECTED means a client connected before the call.
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ResetEvent(event);
        if (ConnectNamedPipe(pipe, &overlapped)) return true;
        switch (GetLastError()) {
        case ERROR_PIPE_CONNECTED: return true;
        case ERROR_IO_PENDING: {
            DWORD unused = 0;
            return GetOverlappedResult(pipe, &overlapped, &unused, TRUE) != FALSE;
        }
        case ERROR_NO_DATA:
            // A client came and went before the wait: ready the instance again.
            if (!DisconnectNamedPipe(pipe)) return false;
            break;
        default: return false;
        }
    }
}

std::string seconds_text(std::chrono::seconds delay) { return std::to_string(delay.count()) + "s"; }

class PipeServer {
public:
    // The agent is woken by posting WM_AGENT_IPC_REQUEST to its window, and waking fails when
    // posting fails. Limits are copied from options, and client facts fall back to the system
    // reader when options give none.
    PipeServer(const std::string& name, const IpcRequestSender& requests, HWND agent_window,
               const PipeServerOptions& options)
        : name_(name), wide_name_(string_to_wide(name)), options_(options) {
        hand_off_.requests = requests;
        hand_off_.timeout = options.agent_timeout;
        hand_off_.window_timeout = options.window_command_timeout;
        hand_off_.notify_agent = [agent_window] {
            return post_message(agent_window, WM_AGENT_IPC_REQUEST, 0, 0).has_value();
        };
        limits_.idle_limit = options.idle_limit;
        limits_.life_limit = options.life_limit;
        limits_.write_limit = options.write_limit;
        limits_.max_line_bytes = options.max_line_bytes;
        client_facts_ = options.client_facts ? options.client_facts : system_client_facts();
    }

    // Never returns. Without the per-user descriptor, the pipe gets the system's default security.
    // A failed wait or a failed disconnect drops the instance, so the next pass creates a new one.
    [[noreturn]] void run() {
        if (auto security = PipeSecurity::for_current_user()) {
            security_ = std::move(*security);
        } else {
            log_warn("命名管道安全描述符构造失败，已回退系统默认；若核心以管理员运行，普通权限的配置程序将无法连接");
        }
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        UniqueHandle instance;
        for (;;) {
            if (!instance) instance = create_instance();
            if (!wait_for_client(instance.get(), event.get())) {
                instance.reset();  // a fresh instance next time
                continue;
            }
            serve(instance.get(), event.get());
            // Ends this client's connection and keeps the instance, so that
            // the name is never free for another process to take.
            if (!DisconnectNamedPipe(instance.get())) instance.reset();
        }
    }

private:
    std::string name_;
    std::wstring wide_name_;
    PipeServerOptions options_;
    AgentHandOff hand_off_;
    SessionLimits limits_;
    std::function<PipeClientFacts(std::uint32_t)> client_facts_;
    PipeSecurity security_;

    // Retries until creation succeeds. It waits 1 s after the first failure and logs an error,
    // then 5 s after the second, then 30 s after each later one; those later failures are logged
    // at debug level.
    UniqueHandle create_instance() {
        std::size_t failures = 0;
        for (;;) {
            auto created = create_pipe_instance(wide_name_, security_);
            if (created) {
                if (failures > 0) {
                    log_warn("命名管道重试 " + std::to_string(failures) + " 次后创建成功，配置程序已可连接");
                }
                return std::move(*created);
            }
            const auto delay = kRetryDelays[std::min(failures, kRetryDelays.size() - 1)];
            if (failures == 0) {
                VEILMARK_LOG_ERROR_AT("创建命名管道失败，配置程序将无法连接核心，" + seconds_text(delay) +
                                      " 后重试: " + name_ + " — " + created.error().text());
            } else {
                log_debug("创建命名管道失败（第 " + std::to_string(failures + 1) + " 次），" + seconds_text(delay) +
                          " 后重试: " + name_ + " — " + created.error().text());
            }
            ++failures;
            std::this_thread::sleep_for(delay);
        }
    }

    void serve(HANDLE pipe, HANDLE event) {
        ULONG pid = 0;
        // pid stays 0 when the client's process id cannot be read.
        if (!GetNamedPipeClientProcessId(pipe, &pid)) pid = 0;
        // The client's facts (tokens, image path) are read only when a line asks
        // for a command that needs them, once per connection: most connections
        // are status polls and must stay cheap.
        std::optional<bool> privileged;
        OverlappedConnection connection(pipe, event);
        serve_connection(connection, limits_, [&](Command command, LineFacts facts) {
            // The privileged answer, true or false, is cached for the connection. Commands handled
            // before any command that needs it are passed false.
            if (!privileged && command_needs_privileged_client(command)) {
                privileged = client_may_run_privileged(client_facts_(pid));
            }
            return hand_to_agent(hand_off_, std::move(command), pid, privileged.value_or(false),
                                 facts.more_lines_follow);
        });
    }
};

}  // namespace

void run_pipe_server(const std::string& pipe_name, const IpcRequestSender& requests, HWND agent_window,
                     const PipeServerOptions& options) {
    PipeServer(pipe_name, requests, agent_window, options).run();
}

// The thread runs the server for the life of the process. Only a failure to start it, which
// std::thread reports with std::system_error, is returned as an error.
std::expected<void, std::string> start_pipe_server(std::string pipe_name, IpcRequestSender requests,
                                                   HWND agent_window, PipeServerOptions options) {
    try {
        std::thread([name = std::move(pipe_name), requests = std::move(requests), agent_window,
                     options = std::move(options)] {
            name_current_thread("veilmark-ipc");
            run_pipe_server(name, requests, agent_window, options);
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected(std::string(kIpcThreadStartFailed));
    }
    return {};
}

}  // namespace veilmark
