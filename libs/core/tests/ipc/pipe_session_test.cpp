// One client connection on the server side, over a scripted connection:
// framing, replies in order, unreadable lines, the size cap and the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "log_capture.hpp"
#include "message_print.hpp"
#include "veilmark/core/ipc/pipe_session.hpp"

namespace veilmark {
namespace {

// Delivers its chunks one read at a time (a read takes at most the buffer);
// a missing chunk is a client that sends nothing until the deadline.
class ScriptedConnection final : public ServerConnection {
public:
    // Chunks are handed out in order; a std::nullopt entry stands for a read that times out, and
    // writes_fail makes every write_all report failure.
    explicit ScriptedConnection(std::deque<std::optional<std::string>> chunks, bool writes_fail = false)
        : chunks_(std::move(chunks)), writes_fail_(writes_fail) {}

    // Ignores the deadline: returns End once every chunk is used up, and TimedOut for a nullopt
    // entry, which is popped so that the next read goes on to the following chunk.
    ReadResult read(std::span<char> buffer, SteadyTime) override {
        // The delay comes before every read, including those that return End or TimedOut.
        if (read_delay.count() > 0) std::this_thread::sleep_for(read_delay);
        if (chunks_.empty()) return {ReadStatus::End, 0};
        if (!chunks_.front()) {
            chunks_.pop_front();
            return {ReadStatus::TimedOut, 0};
        }
        std::string& chunk = *chunks_.front();
        // A chunk longer than the buffer is split over several reads: a 10-byte chunk read into a
        // 4-byte buffer gives reads of 4, 4 and 2 bytes.
        const std::size_t n = std::min(buffer.size(), chunk.size());
        chunk.copy(buffer.data(), n);
        chunk.erase(0, n);
        // A chunk is dropped only once it is fully consumed, so a read never spans two chunks.
        if (chunk.empty()) chunks_.pop_front();
        return {ReadStatus::Data, n};
    }

    // When writes fail, nothing is appended, so written stays empty; the WriteFailed case expects
    // exactly that.
    bool write_all(std::string_view bytes, SteadyTime) override {
        if (writes_fail_) return false;
        written += bytes;
        return true;
    }

    std::string written;
    // How long each read takes: a client that sends slowly.
    std::chrono::milliseconds read_delay{0};

private:
    std::deque<std::optional<std::string>> chunks_;
    bool writes_fail_;
};

// Answers each command with an error reply naming it, so that replies show
// which command they answer.
Response naming_reply(const Command& command) { return Response::error(std::string(command.wire_name())); }

// On the wire each reply is its serialized response followed by one line feed.
std::string reply_line(const Response& response) { return response.serialize() + "\n"; }

TEST(PipeSession, AnswersEachLineInOrderAndEndsAsTheClientDoes) {
    // The session's reply to an unknown command must match this text exactly, including the list
    // of command names and the position.
    const std::string unknown_nope =
        "无法解析命令: unknown variant `nope`, expected one of `reload_config`, `get_state`, `get_elevation`, "
        "`get_status`, `hide`, `show`, `toggle`, `set_autostart`, `set_hotkeys`, `release_windows`, "
        "`adopt_windows`, `open_settings`, `reset_power_stats`, `quit` at line 1 column 13";
    struct Case {
        const char* name;
        std::deque<std::optional<std::string>> chunks;
        std::string replies;
        SessionEnd end;
        bool writes_fail = false;
    };
    // Each case pairs the scripted chunks with the exact bytes expected on the wire and the way
    // the session should end.
    const Case cases[] = {
        {"two commands in one write",
         {"{\"cmd\":\"hide\"}\n{\"cmd\":\"show\"}\n"},
         reply_line(Response::error("hide")) + reply_line(Response::error("show")),
         SessionEnd::ClientClosed},
        {"CRLF, blank and white-space lines",
         {"{\"cmd\":\"hide\"}\r\n\n   \r\n\t\u3000\n"},
         reply_line(Response::error("hide")),
         SessionEnd::ClientClosed},
        {"a line split over reads", {"{\"cmd\":\"to", "ggle\"}", "\n"}, reply_line(Response::error("toggle")),
         SessionEnd::ClientClosed},
        {"an unreadable line is answered and the connection stays usable",
         {"{\"cmd\":\"nope\"}\n{\"cmd\":\"quit\"}\n"},
         reply_line(Response::error(unknown_nope)) + reply_line(Response::error("quit")),
         SessionEnd::ClientClosed},
        {"a last line without its line feed", {"{\"cmd\":\"show\"}"}, reply_line(Response::error("show")),
         SessionEnd::ClientClosed},
        {"a line that is not UTF-8 ends the connection without a reply",
         {"{\"cmd\":\"hide\"}\n\"\xff\"\n{\"cmd\":\"show\"}\n"},
         reply_line(Response::error("hide")),
         SessionEnd::ClientClosed},
        {"silence until the deadline", {"{\"cmd\":\"hide\"}\n{\"cmd\"", std::nullopt, ":\"show\"}\n"},
         reply_line(Response::error("hide")), SessionEnd::IdleTimeout},
        {"a reply that cannot be written", {"{\"cmd\":\"hide\"}\n{\"cmd\":\"show\"}\n"}, "", SessionEnd::WriteFailed,
         true},
    };
    // Each case gets a fresh connection and default limits, so no state carries over between
    // cases.
    for (const Case& c : cases) {
        ScriptedConnection connection(c.chunks, c.writes_fail);
        EXPECT_EQ(serve_connection(connection, SessionLimits{}, naming_reply), c.end) << c.name;
        EXPECT_EQ(connection.written, c.replies) << c.name;
    }
}

// A client that keeps sending lines, each in time, still cannot keep the
// connection past its life limit; commands sent together are all answered.
TEST(PipeSession, AConnectionEndsAtItsLifeLimitHoweverBusy) {
    // At 50 ms per read, 20 lines would need at least 1000 ms, so a 300 ms life limit must end the
    // session before every line is answered.
    SessionLimits limits;
    limits.life_limit = std::chrono::milliseconds(300);
    std::deque<std::optional<std::string>> chunks;
    for (int i = 0; i < 20; ++i) chunks.emplace_back("{\"cmd\":\"get_state\"}\n");
    ScriptedConnection busy(chunks);
    busy.read_delay = std::chrono::milliseconds(50);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(serve_connection(busy, limits, naming_reply), SessionEnd::LifeLimit);
    // The upper bound shows that the limit, not the end of the script, stops the session.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Each reply ends in a single line feed, so counting line feeds counts replies; at least one
    // shows reads got through, and fewer than 20 shows the limit cut the rest.
    const std::size_t replies = std::ranges::count(busy.written, '\n');
    EXPECT_GE(replies, 1u);
    EXPECT_LT(replies, 20u);

    // Both lines arrive in one read, so both are answered before the client closes, even under the
    // same 300 ms limit.
    ScriptedConnection together({"{\"cmd\":\"quit\"}\n{\"cmd\":\"get_state\"}\n"});
    EXPECT_EQ(serve_connection(together, limits, naming_reply), SessionEnd::ClientClosed);
    EXPECT_EQ(together.written, reply_line(Response::error("quit")) + reply_line(Response::error("get_state")));
}

// Each command is told whether more complete lines of its client already
// wait behind it; a line still on its way does not count.
TEST(PipeSession, TellsEachCommandWhetherMoreLinesWaitBehindIt) {
    struct Case {
        const char* name;
        std::deque<std::optional<std::string>> chunks;
        std::vector<bool> follow;
    };
    // Blank or white-space lines do not count as lines that follow, and neither does an unfinished
    // line or one still in a later chunk.
    const std::vector<Case> cases = {
        {"one write", {"{\"cmd\":\"quit\"}\n{\"cmd\":\"get_state\"}\n{\"cmd\":\"hide\"}\n"}, {true, true, false}},
        {"one a write", {"{\"cmd\":\"quit\"}\n", "{\"cmd\":\"get_state\"}\n"}, {false, false}},
        {"second unfinished", {"{\"cmd\":\"quit\"}\n{\"cmd\":", "\"get_state\"}\n"}, {false, false}},
        {"blank between", {"{\"cmd\":\"quit\"}\n\n{\"cmd\":\"hide\"}\n"}, {true, false}},
        {"only a blank after", {"{\"cmd\":\"quit\"}\n\r\n  \n"}, {false}},
        {"last without line feed", {"{\"cmd\":\"quit\"}\n{\"cmd\":\"hide\"}"}, {false, false}},
    };
    for (const Case& c : cases) {
        std::vector<bool> seen;
        ScriptedConnection connection(c.chunks);
        // The return value of serve_connection is not checked here; only the facts each command
        // receives are compared.
        serve_connection(connection, SessionLimits{}, [&](Command command, LineFacts facts) {
            seen.push_back(facts.more_lines_follow);
            return naming_reply(command);
        });
        EXPECT_EQ(seen, c.follow) << c.name;
    }
}

TEST(PipeSession, RefusesALineLongerThanTheCapAndEnds) {
    SessionLimits limits;
    // at_cap pads the command with spaces to exactly 64 bytes, the largest line the cap allows.
    limits.max_line_bytes = 64;
    const std::string command = "{\"cmd\":\"hide\"}";
    const std::string at_cap = command + std::string(64 - command.size(), ' ');
    const std::string refusal = reply_line(Response::error("无法解析命令: 命令行超过 64 字节"));

    // The second copy ends in CR LF and is still answered, so the carriage return is not counted
    // against the 64-byte cap.
    ScriptedConnection fits({at_cap + "\n" + at_cap + "\r\n"});
    EXPECT_EQ(serve_connection(fits, limits, naming_reply), SessionEnd::ClientClosed);
    EXPECT_EQ(fits.written, reply_line(Response::error("hide")) + reply_line(Response::error("hide")));

    // One extra space makes 65 bytes: the session answers with the refusal and ends, and the show
    // line behind it is never answered.
    ScriptedConnection over({at_cap + " \n{\"cmd\":\"show\"}\n"});
    EXPECT_EQ(serve_connection(over, limits, naming_reply), SessionEnd::LineTooLong);
    EXPECT_EQ(over.written, refusal);

    // Never more than the cap plus one read block is held.
    SessionLimits product;
    // A 1 MiB run with no line feed, under default limits; the expected refusal names 65536 bytes
    // as the default cap.
    ScriptedConnection flood({std::string(1 << 20, 'x')});
    EXPECT_EQ(serve_connection(flood, product, naming_reply), SessionEnd::LineTooLong);
    EXPECT_EQ(flood.written, reply_line(Response::error("无法解析命令: 命令行超过 65536 字节")));
}

// A 120-character line is logged whole; one of 122 characters is cut to its first 120, followed by
// an ellipsis and the full count. Each warning must be logged exactly once.
TEST(PipeSession, LogsUnreadableLinesWithAShortPreview) {
    auto& log = testing::LogCapture::instance();
    const std::string exact(120, 'a');
    const std::string longer = std::string(120, 'b') + "尾巴";
    ScriptedConnection connection({exact + "\n" + longer + "\n"});
    serve_connection(connection, SessionLimits{}, naming_reply);
    EXPECT_EQ(log.count("[WARN] 收到无法解析的 IPC 命令，已忽略: " + exact + " — expected value at line 1 column 1"), 1u);
    EXPECT_EQ(log.count("[WARN] 收到无法解析的 IPC 命令，已忽略: " + std::string(120, 'b') +
                        "…（共 122 字符） — expected value at line 1 column 1"),
              1u);
}

// The cut is made at 120 characters, not bytes: 120 Han characters (3 bytes each in UTF-8, 360
// bytes) pass unchanged.
TEST(PipeSession, PreviewCountsCharactersNotBytes) {
    struct Case {
        std::string line;
        std::string preview;
    };
    const std::string han120 = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "汉";
        return s;
    }();
    // In the last case, 119 x's plus two Han characters make 121 characters; the preview keeps 119
    // x's and one whole Han character, never a partial byte sequence.
    const Case cases[] = {
        {"", ""},
        {std::string(120, 'x'), std::string(120, 'x')},
        {std::string(121, 'x'), std::string(120, 'x') + "…（共 121 字符）"},
        {han120, han120},
        {han120 + "字", han120 + "…（共 121 字符）"},
        {std::string(119, 'x') + "字字", std::string(119, 'x') + "字…（共 121 字符）"},
    };
    for (const Case& c : cases) EXPECT_EQ(ipc_line_preview(c.line), c.preview) << c.line;
}

}  // namespace
}  // namespace veilmark
