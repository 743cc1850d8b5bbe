// The pipe server on real pipes under Wine, with a stand-in agent window:
// replies through the agent, the agent's time limit, the line cap, the idle
// limit, the client check seam, the creation retries and what the creating
// code asks of the system.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "fake_agent_win.hpp"
#include "log_capture.hpp"
#include "message_print.hpp"
#include "raw_pipe_server_win.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/win/user_only_security.hpp"
#include "veilmark/core/ipc/client_facts.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/ipc/pipe_instance.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::FakeAgent;

std::string fresh_pipe_name() {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\" + testing::unique_name("veilmark-ipc-" + std::to_string(counter++));
}

// A client that keeps its connection and reads the replies line by line.
class RawClient {
public:
    // Opens the pipe, waiting while it does not exist yet or is busy.
    static std::optional<RawClient> connect(const std::string& name, std::chrono::milliseconds wait = 15s) {
        const std::wstring wide = string_to_wide(name);
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            HANDLE pipe = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe != INVALID_HANDLE_VALUE) return RawClient(UniqueHandle(pipe));
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

    bool write(std::string_view bytes) {
        DWORD put = 0;
        return WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
               put == bytes.size();
    }

    // The next line without its line feed; none once the server has closed.
    std::optional<std::string> read_line() {
        for (;;) {
            const std::size_t feed = buffer_.find('\n');
            if (feed != std::string::npos) {
                std::string line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                return line;
            }
            char block[4096];
            DWORD got = 0;
            if (!ReadFile(pipe_.get(), block, sizeof block, &got, nullptr) || got == 0) return std::nullopt;
            buffer_.append(block, got);
        }
    }

private:
    explicit RawClient(UniqueHandle pipe) : pipe_(std::move(pipe)) {}
    UniqueHandle pipe_;
    std::string buffer_;
};

std::string line_of(const Response& response) { return response.serialize(); }

Response status_answer(const Command& command) {
    if (command.is<Command::GetStatus>()) return Response::Status{false, true, true, false};
    return Response::Ok{};
}

PipeClient patient_client(const std::string& name) {
    PipeClient client = pipe_client_default();
    client.path = name;
    client.attempts = 250;  // up to 10 s for the server to come up or be free
    client.server_programs = {testing::this_program()};  // the server runs in this program
    return client;
}

void start(const std::string& name, FakeAgent& agent, PipeServerOptions options = {}) {
    ASSERT_TRUE(start_pipe_server(name, agent.sender(), agent.window(), std::move(options)).has_value());
}

TEST(PipeServer, AnswersThroughTheAgentAndTellsItWhoAsks) {
    FakeAgent agent(status_answer);
    const std::string name = fresh_pipe_name();
    start(name, agent);

    auto reply = send_command(patient_client(name), Command::GetStatus{});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(*reply, Response(Response::Status{false, true, true, false}));

    // One connection, several lines: replies in order; an unreadable line is
    // answered with the reader's text and the connection stays usable.
    auto client = RawClient::connect(name);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client->write("{\"cmd\":\"hide\"}\r\n\n{\"cmd\":\"get_status\"}\n{\"cmd\":\"Quit\"}\n"));
    EXPECT_EQ(client->read_line(), line_of(Response::Ok{}));
    EXPECT_EQ(client->read_line(), line_of(Response::Status{false, true, true, false}));
    auto refused = client->read_line();
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->starts_with(R"({"type":"error","message":"无法解析命令: unknown variant `Quit`, expected)"))
        << *refused;
    ASSERT_TRUE(client->write("{\"cmd\":\"show\"}\n"));
    EXPECT_EQ(client->read_line(), line_of(Response::Ok{}));

    const auto seen = agent.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].command, Command(Command::Hide{}));
    EXPECT_EQ(seen[3].command, Command(Command::Show{}));
    for (const auto& request : seen) {
        EXPECT_EQ(request.client_pid, GetCurrentProcessId());
        // None of these needs a privileged client, so the client is not examined.
        EXPECT_FALSE(request.client_privileged);
    }
}

TEST(PipeServer, AnswersForASlowAgentAndServesTheNextLine) {
    std::atomic<bool> slow{true};
    FakeAgent agent([&slow](const Command& command) {
        if (command.is<Command::Hide>() && slow) std::this_thread::sleep_for(1500ms);
        return Response(Response::Ok{});
    });
    const std::string name = fresh_pipe_name();
    PipeServerOptions options;
    options.agent_timeout = 500ms;
    options.window_command_timeout = 500ms;  // hide is a window command
    start(name, agent, options);

    auto client = RawClient::connect(name);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client->write("{\"cmd\":\"hide\"}\n"));
    EXPECT_EQ(client->read_line(), line_of(Response::error(std::string(i18n_text(text_id::pipe_timeout)))));
    // Once the agent is free again the same connection is served; the late
    // reply to the first line went nowhere.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (agent.busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    slow = false;
    ASSERT_TRUE(client->write("{\"cmd\":\"toggle\"}\n"));
    EXPECT_EQ(client->read_line(), line_of(Response::Ok{}));
}

TEST(PipeServer, AgentGoneOrUnreachableGetsTheServersErrors) {
    auto [sender, receiver] = make_ipc_request_queue();
    const std::string unreachable_name = fresh_pipe_name();
    // A window handle that names no window: posting fails.
    ASSERT_TRUE(start_pipe_server(unreachable_name, sender, reinterpret_cast<HWND>(0x7ff0), {}).has_value());
    auto reply = send_command(patient_client(unreachable_name), Command::Show{});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(*reply, Response::error(std::string(i18n_text(text_id::pipe_cannot_notify))));

    receiver.close();
    reply = send_command(patient_client(unreachable_name), Command::Show{});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(*reply, Response::error(std::string(i18n_text(text_id::pipe_core_exited))));
}

TEST(PipeServer, RefusesAnOverlongLineAndServesTheNextClient) {
    FakeAgent agent(status_answer);
    const std::string name = fresh_pipe_name();
    start(name, agent);

    auto client = RawClient::connect(name);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client->write(std::string(70 * 1024, 'a')));
    EXPECT_EQ(client->read_line(), line_of(Response::error("无法解析命令: 命令行超过 65536 字节")));
    EXPECT_EQ(client->read_line(), std::nullopt) << "the connection is closed";

    auto reply = send_command(patient_client(name), Command::GetStatus{});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_TRUE(reply->is<Response::Status>());
    EXPECT_EQ(agent.seen().size(), 1u);
}

TEST(PipeServer, ASilentClientIsCutAfterTheIdleLimitButAnActiveOneStays) {
    FakeAgent agent(status_answer);
    const std::string name = fresh_pipe_name();
    PipeServerOptions options;
    options.idle_limit = 600ms;
    start(name, agent, options);

    // A client that talks more slowly than the limit in total, but sends each
    // line in time, keeps its connection.
    {
        auto active = RawClient::connect(name);
        ASSERT_TRUE(active.has_value());
        for (int k = 0; k < 4; ++k) {
            std::this_thread::sleep_for(250ms);
            ASSERT_TRUE(active->write("{\"cmd\":\"get_status\"}\n")) << k;
            EXPECT_EQ(active->read_line(), line_of(Response::Status{false, true, true, false})) << k;
        }
    }

    // A client that connects and sends half a line holds the only instance
    // until the limit, then the next client is served.
    auto silent = RawClient::connect(name);
    ASSERT_TRUE(silent.has_value());
    ASSERT_TRUE(silent->write("{\"cmd\":"));
    const auto start_time = std::chrono::steady_clock::now();
    auto reply = send_command(patient_client(name), Command::Hide{});
    const auto waited = std::chrono::steady_clock::now() - start_time;
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(*reply, Response(Response::Ok{}));
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, 8s);
    EXPECT_EQ(silent->read_line(), std::nullopt);
}

TEST(PipeServer, ABusyClientIsCutAtTheLifeLimit) {
    FakeAgent agent(status_answer);
    const std::string name = fresh_pipe_name();
    PipeServerOptions options;
    options.idle_limit = 600ms;
    options.life_limit = 1500ms;
    start(name, agent, options);

    // Every line in time, yet the connection ends when its life is over.
    auto busy = RawClient::connect(name);
    ASSERT_TRUE(busy.has_value());
    const auto start_time = std::chrono::steady_clock::now();
    int answered = 0;
    for (int k = 0; k < 40; ++k) {
        std::this_thread::sleep_for(250ms);
        if (!busy->write("{\"cmd\":\"get_status\"}\n") || !busy->read_line()) break;
        ++answered;
    }
    const auto held = std::chrono::steady_clock::now() - start_time;
    EXPECT_GE(answered, 3);
    EXPECT_LT(answered, 40);
    EXPECT_LT(held, 5s);
    auto reply = send_command(patient_client(name), Command::Hide{});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(*reply, Response(Response::Ok{}));
}

TEST(PipeServer, ThePrivilegedFlagComesFromTheClientCheck) {
    struct Case {
        const char* name;
        std::string client_image;
        bool privileged;
    };
    const Case cases[] = {
        {"settings program beside core", "C:\\Veilmark\\veilmark-config.exe", true},
        {"another program", "C:\\Users\\u\\Downloads\\veilmark-config.exe", false},
    };
    for (const Case& c : cases) {
        FakeAgent agent(status_answer);
        const std::string name = fresh_pipe_name();
        std::atomic<std::uint32_t> asked_pid{0};
        PipeServerOptions options;
        options.client_facts = [&asked_pid, image = c.client_image](std::uint32_t pid) {
            asked_pid = pid;
            PipeClientFacts facts;
            facts.server_elevated = true;
            facts.client_elevated = false;
            facts.client_image = image;
            facts.server_folder = "C:\\Veilmark";
            return facts;
        };
        start(name, agent, options);
        // A status poll does not examine the client; the privileged command does.
        ASSERT_TRUE(send_command(patient_client(name), Command::GetStatus{}).has_value()) << c.name;
        EXPECT_EQ(asked_pid.load(), 0u) << c.name;
        auto reply = send_command(patient_client(name), Command::AdoptWindows{{1, 2}});
        ASSERT_TRUE(reply.has_value()) << reply.error().text;
        EXPECT_EQ(asked_pid.load(), GetCurrentProcessId()) << c.name;
        const auto seen = agent.seen();
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(seen[1].client_privileged, c.privileged) << c.name;
    }
}

TEST(PipeServer, ReadsTheClientsFactsFromTheSystem) {
    const PipeClientFacts facts = system_client_facts()(GetCurrentProcessId());
    ASSERT_TRUE(facts.client_image.has_value());
    EXPECT_EQ(*facts.client_image, *process_image_path(GetCurrentProcessId()));
    EXPECT_EQ(facts.server_folder, path_text(exe_dir()));
    EXPECT_TRUE(facts.client_elevated.has_value());
    // Wine reports every token as elevated.
    EXPECT_EQ(facts.client_elevated, facts.server_elevated);
    EXPECT_TRUE(client_may_run_privileged(facts));
    EXPECT_EQ(system_client_facts()(0).client_image, std::nullopt);
}

// Wine enforces neither the DACL nor the first-instance flag, so what the
// creating code asks for is checked instead.
TEST(PipeServer, AsksForACurrentUserFirstInstanceForLocalClientsOnly) {
    const PipeInstanceRequest request = pipe_instance_request();
    EXPECT_NE(request.open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE, 0u);
    EXPECT_NE(request.open_mode & FILE_FLAG_OVERLAPPED, 0u);
    EXPECT_EQ(request.open_mode & PIPE_ACCESS_DUPLEX, static_cast<DWORD>(PIPE_ACCESS_DUPLEX));
    EXPECT_NE(request.pipe_mode & PIPE_REJECT_REMOTE_CLIENTS, 0u);
    EXPECT_EQ(request.pipe_mode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT), 0u);
    EXPECT_EQ(request.max_instances, 1u);
    EXPECT_EQ(request.out_buffer, 4096u);
    EXPECT_EQ(request.in_buffer, 4096u);

    auto sid = current_user_sid_text();
    ASSERT_TRUE(sid.has_value()) << sid.error().text();
    EXPECT_TRUE(sid->starts_with(L"S-1-5-"));
    EXPECT_EQ(pipe_security_sddl(*sid), L"D:P(A;;GRGW;;;" + *sid + L")S:(ML;;NW;;;ME)");

    auto security = PipeSecurity::for_current_user();
    ASSERT_TRUE(security.has_value()) << security.error().text();
    ASSERT_NE(security->get(), nullptr);
    EXPECT_FALSE(security->get()->bInheritHandle);

    // The descriptor handed to the system: one entry, for this user, read and write.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security->get()->lpSecurityDescriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    LPWSTR ace_sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &ace_sid));
    EXPECT_EQ(std::wstring(ace_sid), *sid);
    LocalFree(ace_sid);

    auto created = create_pipe_instance(string_to_wide(fresh_pipe_name()), *security);
    ASSERT_TRUE(created.has_value()) << created.error().text();
}

TEST(PipeServer, RetriesWhileAnotherProcessHoldsTheName) {
    auto& log = testing::LogCapture::instance();
    const std::string name = fresh_pipe_name();
    // Another holder of the name, with room for one instance only.
    UniqueHandle squatter(CreateNamedPipeW(string_to_wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr));
    ASSERT_TRUE(squatter.valid());

    FakeAgent agent(status_answer);
    start(name, agent);
    const std::string failed = "[ERROR] 创建命名管道失败，配置程序将无法连接核心，1s 后重试: " + name + " — ";
    auto until = std::chrono::steady_clock::now() + 15s;
    while (log.count(failed) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(log.count(failed), 1u) << log.text();
    squatter.reset();

    auto reply = send_command(patient_client(name), Command::GetStatus{});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_TRUE(reply->is<Response::Status>());
    EXPECT_EQ(log.count("[WARN] 命名管道重试 1 次后创建成功，配置程序已可连接"), 1u) << log.text();
}

}  // namespace
}  // namespace veilmark
