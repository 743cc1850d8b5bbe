// The pipe client over a fake pipe: its attempts and sleeps, what it writes,
// how it reads the reply and the texts of its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "message_print.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/core/ipc/pipe_client_transport.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

// A pipe whose far end answers with fixed bytes, one read block at a time.
struct FakePipe {
    // Each open runs the opener in transport(); at most one open succeeds here, since a successful
    // open ends the attempts in every test below.
    int failed_opens = 0;  // opens that fail before one succeeds (-1: all)
    std::uint32_t open_error = 2;
    std::string reply;
    std::size_t read_block = 8192;
    std::size_t write_limit = SIZE_MAX;  // bytes accepted per write; 0 stalls
    std::optional<std::uint32_t> read_error;
    PipeServerFacts server{true, std::nullopt};  // what the stream tells about the server

    // With open_error 231 (every instance taken): opens that still find the
    // pipe busy after a wait for its instance (-1: all).
    int busy_after_waits = -1;
    // How much of its limit one wait for the instance uses (fake time).
    std::chrono::milliseconds wait_takes = std::chrono::milliseconds::max();

    // These record every call the client makes through the transport. The tests compare them with
    // the expected opens, sleeps, waits, read limits and written bytes.
    int opens = 0;
    // This is fake time. Only the sleeper and the waiter move it forward, and the client reads it
    // through the clock callable, so a busy-pipe deadline runs out without any real waiting.
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::filesystem::path> programs_checked;
    std::vector<std::chrono::milliseconds> read_limits;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::string written;

    // Each successful open creates a new Stream over the shared FakePipe. The stream copies reply
    // when it is built, so changing reply afterwards does not affect a stream that is already
    // open.
    class Stream final : public PipeStream {
    public:
        explicit Stream(FakePipe& pipe) : pipe_(pipe), unread_(pipe.reply) {}
        // While read_error is set, every read fails. Otherwise a read hands out at most read_block
        // bytes and returns 0 once the copy is drained. For example, a 40-byte reply with
        // read_block 3 comes as thirteen reads of 3, one read of 1, then 0.
        std::expected<std::size_t, OsError> read(std::span<char> buffer, std::chrono::milliseconds limit) override {
            pipe_.read_limits.push_back(limit);
            if (pipe_.read_error) return std::unexpected(os_error(*pipe_.read_error));
            const std::size_t n = std::min({buffer.size(), unread_.size(), pipe_.read_block});
            unread_.copy(buffer.data(), n);
            unread_.erase(0, n);
            return n;
        }
        // Accepts only write_limit bytes per call and reports that count. The client must continue
        // partial writes; with write_limit 0 every call returns 0, and the client gives up.
        std::expected<std::size_t, OsError> write(std::string_view bytes) override {
            const std::size_t n = std::min(bytes.size(), pipe_.write_limit);
            pipe_.written.append(bytes.substr(0, n));
            return n;
        }
        // Returns the preset facts whatever list is passed. Acceptance therefore depends only on
        // pipe.server, and the list is kept so tests can check which programs the client asked
        // about.
        PipeServerFacts server_facts(std::span<const std::filesystem::path> programs) override {
            pipe_.programs_checked.assign(programs.begin(), programs.end());
            return pipe_.server;
        }

    private:
        FakePipe& pipe_;
        std::string unread_;
    };

    // The callables are, in order: the opener, the sleeper, the busy test, the waiter for a free
    // instance, and the clock. All of them capture this, so the FakePipe must outlive the
    // transport.
    PipeClientTransport transport() {
        return PipeClientTransport{
            [this](const std::string&) -> std::expected<std::unique_ptr<PipeStream>, OsError> {
                ++opens;
                // With open_error 231, once at least one wait has happened, the count of waits
                // decides. Example: failed_opens 1 and busy_after_waits 3 give open 1 failing,
                // then failures after waits 1 and 2, then success after wait 3.
                const bool fails = open_error == 231 && !waits.empty()
                                       ? busy_after_waits < 0 || static_cast<int>(waits.size()) < busy_after_waits
                                       : failed_opens < 0 || opens <= failed_opens;
                if (fails) return std::unexpected(os_error(open_error));
                return std::make_unique<Stream>(*this);
            },
            [this](std::chrono::nanoseconds delay) {
                sleeps.push_back(delay);
                clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
            },
            [](const OsError& error) { return error.code == 231; },
            [this](const std::string&, std::chrono::milliseconds limit) {
                waits.push_back(limit);
                // With the default wait_takes, each wait uses up its whole limit.
                clock += std::min(limit, wait_takes);
            },
            [this] { return clock; }};
    }
};

// Starts from the process-wide defaults, so the path, delays and server programs match the product
// client's.
PipeClient client_with(std::uint32_t attempts) {
    PipeClient client = pipe_client_default();
    client.attempts = attempts;
    return client;
}

TEST(PipeClient, DefaultsAreTheProductsPipeAndTwentyFiveAttempts40MsApart) {
    const PipeClient client = pipe_client_default();
    EXPECT_EQ(client.path, "\\\\.\\pipe\\veilmark");
    EXPECT_EQ(client.delay, 40ms);
    EXPECT_EQ(client.attempts, 25u);
    EXPECT_EQ(client.read_limit, 10s);
    const std::filesystem::path folder = exe_dir();
    EXPECT_EQ(client.server_programs, (std::vector{folder / "Veilmark.exe", folder / "core.exe"}));
}

// A known image result decides alone. Only when it is unknown does the owner count: the current
// user, Administrators and SYSTEM are accepted; any other owner, or no owner, is refused.
TEST(PipeServerCheck, AReadableImageDecidesAloneElseTheOwnerOfThePipe) {
    struct Case {
        const char* name;
        PipeServerFacts facts;
        bool accepted;
    };
    const Case cases[] = {
        {"core's own file", {true, std::nullopt}, true},
        {"core's own file, foreign owner", {true, PipeOwner::other}, true},
        {"another program", {false, std::nullopt}, false},
        {"another program of the user", {false, PipeOwner::current_user}, false},
        {"unreadable, owned by the user", {std::nullopt, PipeOwner::current_user}, true},
        {"unreadable, owned by Administrators", {std::nullopt, PipeOwner::administrators}, true},
        {"unreadable, owned by SYSTEM", {std::nullopt, PipeOwner::system}, true},
        {"unreadable, owned by someone else", {std::nullopt, PipeOwner::other}, false},
        {"nothing known", {std::nullopt, std::nullopt}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(pipe_server_accepted(c.facts), c.accepted) << c.name;
}

// The refusal comes from the server check, not from the OS, so os_code stays empty. The request is
// not written before the check passes.
TEST(PipeClient, ARefusedServerGetsNothingAndFailsWithItsOwnText) {
    for (const PipeServerFacts& facts : {PipeServerFacts{false, std::nullopt},
                                         PipeServerFacts{std::nullopt, PipeOwner::other}}) {
        FakePipe pipe;
        pipe.server = facts;
        pipe.reply = "{\"type\":\"ok\"}\n";
        PipeClient client = client_with(1);
        client.server_programs = {"C:\\Veilmark\\Veilmark.exe"};
        auto reply = send_command_over(pipe.transport(), client, Command::Quit{});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().text, "命名管道的服务端不是本程序目录下的核心程序");
        EXPECT_EQ(reply.error().os_code, std::nullopt);
        EXPECT_EQ(pipe.written, "") << "nothing is sent to a refused server";
        EXPECT_EQ(pipe.programs_checked, std::vector<std::filesystem::path>{"C:\\Veilmark\\Veilmark.exe"});
    }
    // An unreadable image owned by Administrators is accepted, and the client passes its
    // read_limit unchanged to the stream's read.
    FakePipe pipe;
    pipe.server = {std::nullopt, PipeOwner::administrators};
    pipe.reply = "{\"type\":\"ok\"}\n";
    PipeClient client = client_with(1);
    client.read_limit = 1234ms;
    EXPECT_TRUE(send_command_over(pipe.transport(), client, Command::Quit{}).has_value());
    EXPECT_EQ(pipe.read_limits, std::vector<std::chrono::milliseconds>{1234ms});
}

// The replacement changes what every later pipe_client_default() returns. Restoring the original
// at the end keeps the other tests in this process on the real defaults.
TEST(PipeClient, ReplacedDefaultServersAreThoseOfEveryDefaultClient) {
    const std::vector<std::filesystem::path> original = pipe_client_default().server_programs;
    replace_default_server_programs({"a.exe"});
    EXPECT_EQ(pipe_client_default().server_programs, std::vector<std::filesystem::path>{"a.exe"});
    replace_default_server_programs(original);
    EXPECT_EQ(pipe_client_default().server_programs, original);
}

TEST(PipeClient, TriesToOpenAsOftenAsAskedAndSleepsAfterEachFailure) {
    struct Case {
        std::uint32_t attempts;
        int failed_opens;
        int opens;
        std::size_t sleeps;
        bool reaches;
    };
    // Attempts 0 behaves like 1: one open and one sleep. A sleep follows every failed open,
    // including the last one, so 25 failures give 25 sleeps. With 3 failures, the fourth open
    // succeeds after 3 sleeps.
    const Case cases[] = {
        {0, -1, 1, 1, false},  {1, -1, 1, 1, false},   {25, -1, 25, 25, false},
        {25, 3, 4, 3, true},   {1, 0, 1, 0, true},     {2, 1, 2, 1, true},
    };
    for (const Case& c : cases) {
        FakePipe pipe;
        pipe.failed_opens = c.failed_opens;
        pipe.open_error = 2;  // no pipe: core is not running
        pipe.reply = "{\"type\":\"ok\"}\n";
        auto reply = send_command_over(pipe.transport(), client_with(c.attempts), Command::Quit{});
        EXPECT_EQ(pipe.opens, c.opens) << c.attempts;
        EXPECT_EQ(pipe.sleeps, std::vector<std::chrono::nanoseconds>(c.sleeps, 40ms)) << c.attempts;
        EXPECT_TRUE(pipe.waits.empty()) << "an absent pipe is not waited for";
        EXPECT_EQ(reply.has_value(), c.reaches) << c.attempts;
        if (!c.reaches) {
            ASSERT_FALSE(reply.has_value());
            // When every attempt fails, the error is the last open error, given both as OS text
            // and as os_code.
            EXPECT_EQ(reply.error().text, os_error(2).text());
            EXPECT_TRUE(reply.error().text.ends_with(" (os error 2)"));
            EXPECT_EQ(reply.error().os_code, 2u);
        }
    }
}

// A busy pipe (another client holds core's one instance) is waited for
// within busy_limit in all; the waits are not attempts.
TEST(PipeClient, WaitsForABusyPipeWithinItsLimit) {
    struct Case {
        const char* name;
        std::uint32_t attempts;
        std::chrono::milliseconds busy_limit;
        std::chrono::milliseconds wait_takes;
        int busy_after_waits;  // -1: busy for good
        std::vector<std::chrono::milliseconds> waits;
        std::size_t sleeps;
        bool reaches;
    };
    // The busy limit is shared by the waits of all attempts. With wait_takes 200ms, the waits ask
    // for 500, then 300, then 100, which uses up 500 in all. With three attempts, the first wait
    // spends the whole limit, so the later attempts only sleep. A busy_limit of 0 gives no waits.
    const Case cases[] = {
        {"freed during the first wait", 1, 500ms, 30ms, 1, {500ms}, 0, true},
        {"taken again by another client twice", 1, 500ms, 100ms, 3, {500ms, 400ms, 300ms}, 0, true},
        {"busy for good, one attempt", 1, 500ms, 500ms, -1, {500ms}, 1, false},
        {"busy for good, waits that end early", 1, 500ms, 200ms, -1, {500ms, 300ms, 100ms}, 1, false},
        {"busy for good, three attempts", 3, 500ms, 500ms, -1, {500ms}, 3, false},
        {"no waiting asked for", 1, 0ms, 500ms, -1, {}, 1, false},
    };
    for (const Case& c : cases) {
        FakePipe pipe;
        pipe.failed_opens = 1;
        pipe.open_error = 231;
        pipe.wait_takes = c.wait_takes;
        pipe.busy_after_waits = c.busy_after_waits;
        pipe.reply = "{\"type\":\"ok\"}\n";
        PipeClient client = client_with(c.attempts);
        client.busy_limit = c.busy_limit;
        auto reply = send_command_over(pipe.transport(), client, Command::GetStatus{});
        EXPECT_EQ(pipe.waits, c.waits) << c.name;
        EXPECT_EQ(pipe.sleeps, std::vector<std::chrono::nanoseconds>(c.sleeps, 40ms)) << c.name;
        EXPECT_EQ(reply.has_value(), c.reaches) << c.name;
        // A reply can still arrive in a case that expected failure; that mismatch is already
        // reported above, so this line checks the code only when the send really failed.
        if (!c.reaches && !reply) EXPECT_EQ(reply.error().os_code, 231u) << c.name;
    }
    EXPECT_EQ(pipe_client_default().busy_limit, 3000ms);
}

TEST(PipeClient, WritesOneLineAndReadsOnlyTheFirstReplyLine) {
    struct Case {
        const char* name;
        std::string reply;
        std::size_t read_block;
        std::string outcome;  // the reply written back, or the error text
    };
    const std::string long_message(20000, 'm');
    // Only the first line counts: trailing blanks and CR are trimmed and later bytes are left
    // unread. A final line without a line feed is accepted. A reply longer than one read block is
    // gathered over several reads. A parse failure gives the reader's error text.
    const Case cases[] = {
        {"line feed", "{\"type\":\"ok\"}\n", 8192, R"({"type":"ok"})"},
        {"CRLF and blanks", "{\"type\":\"state\",\"hidden\":true}  \r\n", 8192, R"({"type":"state","hidden":true})"},
        {"two lines", "{\"type\":\"ok\"}\n{\"type\":\"error\",\"message\":\"x\"}\n", 8192, R"({"type":"ok"})"},
        {"reply in small pieces", "{\"type\":\"elevated\",\"elevated\":false}\nrest", 3,
         R"({"type":"elevated","elevated":false})"},
        {"reply longer than a read block", "{\"type\":\"error\",\"message\":\"" + long_message + "\"}\n", 8192,
         "{\"type\":\"error\",\"message\":\"" + long_message + "\"}"},
        {"no line feed before the end", "{\"type\":\"ok\"}", 8192, R"({"type":"ok"})"},
        {"nothing before the end", "", 8192, "EOF while parsing a value at line 1 column 0"},
        {"cut short", "{\"type\":\"st", 8192, "EOF while parsing a string at line 1 column 11"},
        {"not UTF-8", "{\"type\":\"error\",\"message\":\"\xc3\"}\n", 8192, "stream did not contain valid UTF-8"},
        {"not a reply", "{\"cmd\":\"quit\"}\n", 8192, "missing field `type` at line 1 column 14"},
    };
    for (const Case& c : cases) {
        FakePipe pipe;
        pipe.reply = c.reply;
        pipe.read_block = c.read_block;
        auto reply = send_command_over(pipe.transport(), client_with(1), Command::SetAutostart{true, false});
        // Every case writes the same single request line, ending in a line feed, whatever the
        // reply turns out to be.
        EXPECT_EQ(pipe.written, "{\"cmd\":\"set_autostart\",\"enabled\":true,\"admin\":false}\n") << c.name;
        // A parsed reply is serialized again, so the outcome is the canonical form of the
        // response, not the raw bytes.
        EXPECT_EQ(reply ? reply->serialize() : reply.error().text, c.outcome) << c.name;
    }
}

TEST(PipeClient, ReportsWriteAndReadFailures) {
    {
        FakePipe pipe;
        // The 37-byte request goes through in 5-byte pieces, and the written bytes show none were
        // lost.
        pipe.write_limit = 5;  // partial writes are continued
        pipe.reply = "{\"type\":\"ok\"}\n";
        auto reply = send_command_over(pipe.transport(), client_with(1), Command::ReleaseWindows{});
        EXPECT_EQ(pipe.written, "{\"cmd\":\"release_windows\",\"hwnds\":[]}\n");
        EXPECT_TRUE(reply.has_value());
    }
    {
        FakePipe pipe;
        // Nothing is accepted, so the client fails before reading. The error carries no OS code,
        // because the fake write itself did not fail.
        pipe.write_limit = 0;
        auto reply = send_command_over(pipe.transport(), client_with(1), Command::Quit{});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().text, "failed to write whole buffer");
        EXPECT_EQ(reply.error().os_code, std::nullopt);
    }
    {
        FakePipe pipe;
        // With a read error, the first read fails, and the errno value comes back both as os_code
        // and as its OS text.
        pipe.read_error = EIO;
        auto reply = send_command_over(pipe.transport(), client_with(1), Command::Quit{});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().text, os_error(EIO).text());
        EXPECT_EQ(reply.error().os_code, static_cast<std::uint32_t>(EIO));
    }
}

}  // namespace
}  // namespace veilmark
