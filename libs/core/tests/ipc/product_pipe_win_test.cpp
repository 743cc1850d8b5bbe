// The two short entry points, which always use the product's pipe name.
#include <gtest/gtest.h>

#include <chrono>

#include "message_print.hpp"
#include "raw_pipe_server_win.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/ipc/pipe_client_transport.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::RawPipeServer;

// In the C++ literal the escapes leave \\.\pipe\veilmark, the local named-pipe path that the entry
// points connect to.
const std::string kProductPipe = "\\\\.\\pipe\\veilmark";

// Only an ok reply gives true; status, state, elevated and error replies give false, and so does
// an empty answer, where the server closes without writing.
TEST(ProductPipe, SendOkIsTrueOnlyForAnOkReply) {
    replace_default_server_programs({testing::this_program()});  // the server runs in this program
    struct Case {
        std::string answer;
        bool ok;
    };
    const Case cases[] = {
        {"{\"type\":\"ok\"}\n", true},
        {"{\"type\":\"status\",\"hidden\":false,\"elevated\":true,\"monitoring\":true,\"auto_hide_enabled\":false}\n",
         false},
        {"{\"type\":\"state\",\"hidden\":true}\n", false},
        {"{\"type\":\"elevated\",\"elevated\":true}\n", false},
        {"{\"type\":\"error\",\"message\":\"x\"}\n", false},
        {"", false},
    };
    // A fresh one-connection server for each case; its destructor joins the serving thread at the
    // end of each iteration.
    for (const Case& c : cases) {
        RawPipeServer server(kProductPipe, c.answer);
        ASSERT_TRUE(server.valid());
        EXPECT_EQ(ipc_send_ok(Command::ReleaseWindows{}), c.ok) << c.answer;
    }
}

TEST(ProductPipe, NotifyTakesAnyReplyAndGivesUpAfterTwentyFiveAttempts) {
    replace_default_server_programs({testing::this_program()});  // the server runs in this program
    {
        RawPipeServer server(kProductPipe, "{\"type\":\"error\",\"message\":\"核心响应超时\"}\n");
        ASSERT_TRUE(server.valid());
        // An error reply is passed back as a value, not as a failure.
        EXPECT_EQ(ipc_notify(Command::Show{}), Response::error("核心响应超时"));
    }
    const auto start = std::chrono::steady_clock::now();
    // No server is running now, so every attempt fails to find the pipe.
    auto reply = ipc_notify(Command::ReloadConfig{});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), os_error(ERROR_FILE_NOT_FOUND).text());
    // 25 sleeps of 40 ms come to 1000 ms; the bound checks that the retries were not cut short.
    EXPECT_GE(took, 950ms) << "25 sleeps of 40 ms";
    EXPECT_FALSE(ipc_send_ok(Command::AdoptWindows{}));
}

TEST(ProductPipe, TheDefaultClientRefusesAServerThatIsNotCoreBesideIt) {
    // As in the product: core's executables in this program's own folder.
    replace_default_server_programs({exe_dir() / "Veilmark.exe", exe_dir() / "core.exe"});
    RawPipeServer server(kProductPipe, "{\"type\":\"ok\"}\n");
    ASSERT_TRUE(server.valid());
    // The server answers ok, yet the client refuses it.
    EXPECT_EQ(ipc_notify(Command::Show{}), std::unexpected(std::string(kPipeServerRefused)));
}

}  // namespace
}  // namespace veilmark
