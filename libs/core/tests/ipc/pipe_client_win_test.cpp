// The pipe client against real pipes under Wine: no server, a busy server
// (waited for within its limit), a server that answers, hangs up or keeps
// silent, and the check of which program serves the pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>

#include "message_print.hpp"
#include "raw_pipe_server_win.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::RawPipeServer;

std::string fresh_pipe_name() {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\" + testing::unique_name("veilmark-client-" + std::to_string(counter++));
}

PipeClient client_for(const std::string& name, std::uint32_t attempts) {
    PipeClient client = pipe_client_default();
    client.path = name;
    client.attempts = attempts;
    client.server_programs = {testing::this_program()};  // the server runs in this program
    return client;
}

// send_command and how long it took.
struct TimedReply {
    std::expected<Response, PipeClientError> reply;
    std::chrono::steady_clock::duration took;
};

TimedReply timed_send(const PipeClient& client, const Command& command) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = send_command(client, command);
    return {std::move(reply), std::chrono::steady_clock::now() - start};
}

// A client's end of the pipe, opened plainly.
UniqueHandle open_client_end(const std::string& name) {
    return UniqueHandle(CreateFileW(string_to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
}

TEST(PipeClientOnWine, WithoutAServerReportsTheLastOpenErrorAfterEveryAttempt) {
    const auto [reply, took] = timed_send(client_for(fresh_pipe_name(), 3), Command::GetStatus{});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(reply.error().text, os_error(ERROR_FILE_NOT_FOUND).text());
    EXPECT_GE(took, 115ms) << "three sleeps of 40 ms";
}

// A single attempt that finds the one instance taken waits for it within
// the busy limit: it fails only when the other client keeps the instance
// longer, and gets its reply when the instance is freed in time.
TEST(PipeClientOnWine, ABusyPipeIsWaitedForWithinTheBusyLimit) {
    {
        const std::string name = fresh_pipe_name();
        RawPipeServer server(name, "{\"type\":\"ok\"}\n");
        ASSERT_TRUE(server.valid());
        // The first client holds the one instance without sending its line.
        UniqueHandle holder = open_client_end(name);
        ASSERT_TRUE(holder.valid());
        PipeClient client = client_for(name, 1);
        client.busy_limit = 400ms;
        const auto [reply, took] = timed_send(client, Command::GetStatus{});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().os_code, static_cast<std::uint32_t>(ERROR_PIPE_BUSY));
        EXPECT_GE(took, 380ms) << "waited for the instance";
        EXPECT_LT(took, 5s);
        DWORD put = 0;
        WriteFile(holder.get(), "\n", 1, &put, nullptr);
    }
    {
        // A server of one instance that serves two clients in turn; the
        // first keeps it for 150 ms.
        const std::string name = fresh_pipe_name();
        UniqueHandle pipe(CreateNamedPipeW(string_to_wide(name).c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
        ASSERT_TRUE(pipe.valid());
        std::thread server([&] {
            for (int served = 0; served < 2; ++served) {
                if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
                char block[512];
                DWORD n = 0;
                ReadFile(pipe.get(), block, sizeof block, &n, nullptr);
                if (served == 0) std::this_thread::sleep_for(150ms);
                DWORD put = 0;
                WriteFile(pipe.get(), "{\"type\":\"ok\"}\n", 14, &put, nullptr);
                FlushFileBuffers(pipe.get());
                DisconnectNamedPipe(pipe.get());
            }
        });
        std::thread first([&] { (void)send_command(client_for(name, 1), Command::GetStatus{}); });
        std::this_thread::sleep_for(50ms);  // the first client holds the instance now
        auto reply = send_command(client_for(name, 1), Command::GetStatus{});
        first.join();
        if (!reply) {
            // The server still waits for its second client: a connection
            // that closes at once lets it end.
            UniqueHandle unblock = open_client_end(name);
        }
        server.join();
        EXPECT_EQ(reply ? reply->serialize() : reply.error().text, R"({"type":"ok"})");
    }
}

TEST(PipeClientOnWine, ReadsTheReplyOrTheServersSilence) {
    struct Case {
        const char* name;
        std::string answer;
        RawPipeServer::Ending ending;
        std::string outcome;
    };
    const Case cases[] = {
        {"reply, then close", "{\"type\":\"elevated\",\"elevated\":true}\r\n{\"type\":\"ok\"}\n",
         RawPipeServer::Ending::Close, R"({"type":"elevated","elevated":true})"},
        {"close without a word", "", RawPipeServer::Ending::Close, "EOF while parsing a value at line 1 column 0"},
        {"disconnect without a word", "", RawPipeServer::Ending::Disconnect,
         "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        const std::string name = fresh_pipe_name();
        std::string request;
        {
            RawPipeServer server(name, c.answer, c.ending);
            ASSERT_TRUE(server.valid()) << c.name;
            auto reply = send_command(client_for(name, 50), Command::ReleaseWindows{{-1, 65810}});
            EXPECT_EQ(reply ? reply->serialize() : reply.error().text, c.outcome) << c.name;
        }
    }
}

TEST(PipeClientOnWine, AcceptsOnlyTheServerWhoseImageIsOneOfTheGivenFiles) {
    testing::TempDir folder;
    // The link stays beside the program: the same file seen through another
    // drive letter may carry another volume serial (as under Wine). Wine
    // cannot remove a name of a running program's file, so links of earlier
    // runs may still be there, under a process id that Wine gives out
    // again: this run's link gets a name of its own, and the earlier ones go
    // where they can.
    struct RemovedAtEnd {
        std::filesystem::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    const std::filesystem::path bin = testing::this_program().parent_path();
    const std::string links = "linked-" + testing::this_program().stem().string() + "-";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(bin, ignored))
        if (entry.path().filename().string().starts_with(links)) std::filesystem::remove(entry.path(), ignored);
    const RemovedAtEnd link{bin / (testing::unique_name("linked") + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                   ".exe")};
    const std::filesystem::path& linked = link.path;
    const std::filesystem::path copied = folder.path() / "core.exe";
    ASSERT_TRUE(CreateHardLinkW(linked.c_str(), testing::this_program().c_str(), nullptr));
    std::filesystem::copy_file(testing::this_program(), copied);
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> programs;
        bool accepted;
    };
    const Case cases[] = {
        {"this program", {testing::this_program()}, true},
        {"the same file by another name", {copied, linked}, true},
        {"an equal copy", {copied}, false},
        {"a program that does not exist", {folder.path() / "missing.exe"}, false},
        {"none", {}, false},
    };
    for (const Case& c : cases) {
        const std::string name = fresh_pipe_name();
        RawPipeServer server(name, "{\"type\":\"ok\"}\n");
        ASSERT_TRUE(server.valid()) << c.name;
        PipeClient client = client_for(name, 50);
        client.server_programs = c.programs;
        auto reply = send_command(client, Command::Quit{});
        EXPECT_EQ(reply ? reply->serialize() : reply.error().text,
                  c.accepted ? R"({"type":"ok"})" : std::string(kPipeServerRefused))
            << c.name;
    }
}

TEST(PipeClientOnWine, GivesUpOnASilentServerAfterTheReadLimit) {
    const std::string name = fresh_pipe_name();
    // A listening instance that nobody serves: the request is buffered and
    // the reply never comes.
    UniqueHandle silent(CreateNamedPipeW(string_to_wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(silent.valid());
    PipeClient client = client_for(name, 50);
    client.read_limit = 600ms;
    const auto [reply, took] = timed_send(client, Command::GetStatus{});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().os_code, static_cast<std::uint32_t>(WAIT_TIMEOUT));
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace veilmark
