/*
 * Serves one connected pipe client as a line protocol. serve_connection reads bytes into a buffer,
 * cuts it at line feeds and passes each line to answer_line. answer_line checks size, UTF-8 and
 * blankness, parses a Command, calls the handler and writes the serialized Response followed by a
 * line feed. Idle, total-life and per-write deadlines bound every wait, and an over-long line ends
 * the session through refuse_long_line. hand_to_agent is the handler the Windows server uses: it
 * queues the command as an IpcRequest, wakes the agent and blocks on a one-shot reply channel
 * until the reply arrives or the time limit passes.
 */
#include "veilmark/core/ipc/pipe_session.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "unicode_space.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {
namespace {

// Size of each read from the connection; a line may span several reads.
constexpr std::size_t kReadBlock = 8192;
// Counted in characters (code points), not bytes, by ipc_line_preview.
constexpr std::size_t kPreviewChars = 120;
// After refusing an over-long line, how long the client gets to read the
// refusal before the connection is cut (cutting it drops unread replies).
constexpr std::chrono::milliseconds kRefusalLinger{1000};

SteadyTime now() { return std::chrono::steady_clock::now(); }

// UTF-8 continuation bytes have the bit pattern 10xxxxxx, so skipping them counts code points.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

enum class LineOutcome { Answered, Skipped, Unreadable, TooLong, WriteFailed };

// The \r is dropped before the size check, so a line of exactly max_line_bytes ending in \r\n is
// accepted. The size check comes first, so an over-long line is refused even if it is also invalid
// UTF-8 or blank. A line that fails to parse still gets an error reply and counts as Answered.
LineOutcome answer_line(ServerConnection& connection, const SessionLimits& limits,
                        const CommandHandlerWithFacts& handle, std::string_view line, LineFacts facts) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > limits.max_line_bytes) return LineOutcome::TooLong;
    if (!is_valid_utf8(line)) return LineOutcome::Unreadable;
    if (ipc_detail::is_blank(line)) return LineOutcome::Skipped;

    Response reply;
    if (auto command = Command::deserialize(line)) {
        reply = handle(std::move(*command), facts);
    } else {
        const std::string error = command.error().text();
        VEILMARK_LOG_WARN_AT("收到无法解析的 IPC 命令，已忽略: " + ipc_line_preview(line) + " — " + error);
        reply = Response::error("无法解析命令: " + error);
    }
    // A write not finished by now + write_limit reports WriteFailed, which ends the session.
    if (!connection.write_all(reply.serialize() + "\n", now() + limits.write_limit)) return LineOutcome::WriteFailed;
    return LineOutcome::Answered;
}

// Answers an over-long line and lets the client read the answer: discards
// what it still sends until it closes or the linger time is over.
SessionEnd refuse_long_line(ServerConnection& connection, const SessionLimits& limits) {
    const std::string cap = std::to_string(limits.max_line_bytes);
    VEILMARK_LOG_WARN_AT("IPC 命令行超过 " + cap + " 字节，已断开连接");
    const Response refusal = Response::error("无法解析命令: 命令行超过 " + cap + " 字节");
    // Input is drained only when the refusal was written. Reads stop at the first status other
    // than Data, including the linger deadline, so this waits at most kRefusalLinger.
    if (connection.write_all(refusal.serialize() + "\n", now() + limits.write_limit)) {
        std::array<char, kReadBlock> block{};
        const SteadyTime until = now() + kRefusalLinger;
        while (connection.read(block, until).status == ServerConnection::ReadStatus::Data) {
        }
    }
    return SessionEnd::LineTooLong;
}

// Whether a complete line that asks for something (not blank) waits in `rest`.
bool command_line_waits(std::string_view rest) {
    // Only complete lines after the current one are checked; bytes after the last line feed are an
    // unfinished line and do not count. Two blank lines followed by "x" and a line feed give true;
    // the same without the final line feed gives false.
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!ipc_detail::is_blank(line)) return true;
    }
    return false;
}

}  // namespace

// Counts code points and records in cut the byte offset where the character after the first
// kPreviewChars begins. A 150-character line gives chars 150, with cut at the start of character
// 121. The preview is then the first 120 characters, an ellipsis and the total 150. A line of 120
// characters or fewer is returned whole.
std::string ipc_line_preview(std::string_view line) {
    std::size_t chars = 0;
    std::size_t cut = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (is_utf8_continuation(line[i])) continue;
        if (chars == kPreviewChars) cut = i;
        ++chars;
    }
    if (chars <= kPreviewChars) return std::string(line);
    return std::string(line.substr(0, cut)) + "…（共 " + std::to_string(chars) + " 字符）";
}

SessionEnd serve_connection(ServerConnection& connection, const SessionLimits& limits, const CommandHandler& handle) {
    // Adapts a handler that ignores LineFacts to the main overload.
    return serve_connection(connection, limits, [&handle](Command command, LineFacts) { return handle(std::move(command)); });
}

// Answers complete lines in arrival order, then compacts the buffer, checks the unfinished tail
// against the cap and reads more. The idle deadline moves forward only after an Answered line, so
// blank lines do not keep the connection open. It is also never later than end_of_life.
SessionEnd serve_connection(ServerConnection& connection, const SessionLimits& limits,
                            const CommandHandlerWithFacts& handle) {
    std::string pending;    // received bytes not yet served
    std::size_t start = 0;  // where the unserved part of `pending` begins
    std::array<char, kReadBlock> block{};
    const SteadyTime end_of_life = now() + limits.life_limit;
    SteadyTime deadline = std::min(now() + limits.idle_limit, end_of_life);
    auto life_over = [&] {
        log_debug("IPC 连接已持续 " + std::to_string(limits.life_limit.count()) + " 毫秒，已断开");
        return SessionEnd::LifeLimit;
    };

    for (;;) {
        // start moves past each served line, so pending is erased once per read rather than once
        // per line. The life limit is checked before every line, so many lines arriving in one
        // block cannot run past it.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (now() >= end_of_life) return life_over();
            // Tells the handler whether another non-blank complete line is already waiting after
            // this one.
            const LineFacts facts{.more_lines_follow = command_line_waits(std::string_view(pending).substr(end + 1))};
            switch (answer_line(connection, limits, handle, std::string_view(pending).substr(start, end - start), facts)) {
            // Invalid UTF-8 ends the session as ClientClosed without a reply.
            case LineOutcome::Unreadable: return SessionEnd::ClientClosed;
            case LineOutcome::TooLong: return refuse_long_line(connection, limits);
            case LineOutcome::WriteFailed: return SessionEnd::WriteFailed;
            case LineOutcome::Answered: deadline = std::min(now() + limits.idle_limit, end_of_life); break;
            case LineOutcome::Skipped: break;
            }
        }
        pending.erase(0, start);
        start = 0;

        // An unfinished line already past the cap (room left for a "\r").
        if (pending.size() > limits.max_line_bytes + 1) return refuse_long_line(connection, limits);

        const auto read = connection.read(block, deadline);
        switch (read.status) {
        case ServerConnection::ReadStatus::Data: pending.append(block.data(), read.bytes); break;
        case ServerConnection::ReadStatus::TimedOut:
            // deadline was capped at end_of_life, so a timeout at or after that point is reported
            // as the life limit rather than as idleness.
            if (now() >= end_of_life) return life_over();
            log_debug("IPC 连接在 " + std::to_string(limits.idle_limit.count()) + " 毫秒内未送来完整命令，已断开");
            return SessionEnd::IdleTimeout;
        case ServerConnection::ReadStatus::End:
            // A last line without its line feed is still answered.
            if (pending.empty()) return SessionEnd::ClientClosed;
            if (now() >= end_of_life) return life_over();
            // pending now holds only bytes after the last line feed. Every outcome other than
            // TooLong or WriteFailed, including Unreadable and Skipped, ends as ClientClosed.
            switch (answer_line(connection, limits, handle, pending, LineFacts{})) {
            case LineOutcome::TooLong: return refuse_long_line(connection, limits);
            case LineOutcome::WriteFailed: return SessionEnd::WriteFailed;
            default: return SessionEnd::ClientClosed;
            }
        }
    }
}

// True for the five window-related request types and false for every other alternative of the
// command variant.
bool is_window_command(const Command& command) {
    return std::visit(
        [](const auto& request) {
            using Request = std::decay_t<decltype(request)>;
            return std::is_same_v<Request, Command::Hide> || std::is_same_v<Request, Command::Show> ||
                   std::is_same_v<Request, Command::Toggle> || std::is_same_v<Request, Command::ReleaseWindows> ||
                   std::is_same_v<Request, Command::AdoptWindows>;
        },
        command.value());
}

// Picks the time limit by command kind, then queues the request with the reply sender inside it.
// If the queue refuses the request, or the agent cannot be woken, an error reply is returned at
// once. A queued request dropped unanswered releases its sender, which wakes wait_until early with
// no reply, so it is reported like a timeout.
Response hand_to_agent(const AgentHandOff& agent, Command command, std::uint32_t client_pid, bool client_privileged,
                       bool more_lines_follow) {
    const std::chrono::milliseconds limit = command.is<Command::SetAutostart>() ? agent.autostart_timeout
                                            : is_window_command(command)       ? agent.window_timeout
                                                                               : agent.timeout;
    auto [sender, receiver] = make_reply_channel();
    const auto answer_by = std::chrono::steady_clock::now() + limit;
    IpcRequest request{std::move(command), std::move(sender), client_pid, client_privileged, answer_by,
                       more_lines_follow};
    if (!agent.requests.send(std::move(request))) return Response::error(std::string(i18n_text(text_id::pipe_core_exited)));
    if (!agent.notify_agent || !agent.notify_agent()) {
        return Response::error(std::string(i18n_text(text_id::pipe_cannot_notify)));
    }
    if (auto reply = receiver.wait_until(answer_by)) return std::move(*reply);
    return Response::error(std::string(i18n_text(text_id::pipe_timeout)));
}

}  // namespace veilmark
