// The hand-off between the pipe thread and the agent: one-shot reply
// channels, the request queue and the three error replies of the server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/ipc/pipe_session.hpp"
#include "message_print.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

auto soon(std::chrono::milliseconds wait = 5000ms) { return std::chrono::steady_clock::now() + wait; }

TEST(ReplyChannel, DeliversOneReplyAndTellsWhenNoneWillCome) {
    {
        auto [sender, receiver] = make_reply_channel();
        std::thread agent([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send(Response::State{true})); });
        EXPECT_EQ(receiver.wait_until(soon()), Response(Response::State{true}));
        agent.join();
    }
    {
        // Dropped unsent: the waiting side learns at once, not at its deadline.
        auto [sender, receiver] = make_reply_channel();
        const auto start = std::chrono::steady_clock::now();
        std::thread agent([s = std::move(sender)]() mutable { std::this_thread::sleep_for(20ms); });
        EXPECT_EQ(receiver.wait_until(soon(30000ms)), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        agent.join();
    }
    {
        // A reply after the wait has ended is not heard, and cannot reach a later wait.
        auto [sender, receiver] = make_reply_channel();
        EXPECT_EQ(receiver.wait_until(soon(10ms)), std::nullopt);
        EXPECT_FALSE(sender.send(Response::Ok{}));
        EXPECT_EQ(receiver.wait_until(soon(10ms)), std::nullopt);
    }
}

TEST(IpcRequestQueue, ClosingHandsBackLaterRequestsAndReleasesQueuedOnes) {
    auto [sender, receiver] = make_ipc_request_queue();
    auto [reply, waiting] = make_reply_channel();
    ASSERT_TRUE(sender.send(IpcRequest{Command::Hide{}, std::move(reply), 42, true}).has_value());
    ASSERT_TRUE(sender.send(IpcRequest{Command::Show{}, {}, 0, false}).has_value());

    auto first = receiver.try_receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->command, Command(Command::Hide{}));
    EXPECT_EQ(first->client_pid, 42u);
    EXPECT_TRUE(first->client_privileged);

    auto [late_reply, late_waiting] = make_reply_channel();
    ASSERT_TRUE(sender.send(IpcRequest{Command::Quit{}, std::move(late_reply), 0, false}).has_value());
    receiver.close();
    // The queued quit was dropped with the queue: its client stops waiting.
    EXPECT_EQ(late_waiting.wait_until(soon()), std::nullopt);
    auto refused = sender.send(IpcRequest{Command::Toggle{}, {}, 7, false});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().command, Command(Command::Toggle{}));
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// What the pipe thread answers in each of the agent's situations.
TEST(HandToAgent, AnswersForTheAgentOrWithTheServersErrors) {
    const std::string exited(i18n_text(text_id::pipe_core_exited));
    const std::string unreachable(i18n_text(text_id::pipe_cannot_notify));
    const std::string too_slow(i18n_text(text_id::pipe_timeout));

    {
        auto [sender, receiver] = make_ipc_request_queue();
        receiver.close();
        const AgentHandOff agent{sender, [] { return true; }, 3000ms};
        EXPECT_EQ(hand_to_agent(agent, Command::GetStatus{}, 1, true), Response::error(exited));
    }
    {
        auto [sender, receiver] = make_ipc_request_queue();
        const AgentHandOff agent{sender, [] { return false; }, 3000ms};
        EXPECT_EQ(hand_to_agent(agent, Command::GetStatus{}, 1, true), Response::error(unreachable));
        EXPECT_EQ(receiver.drain().size(), 1u) << "the request stays queued";
    }
    {
        auto [sender, receiver] = make_ipc_request_queue();
        const AgentHandOff agent{sender, [] { return true; }, 50ms};
        EXPECT_EQ(hand_to_agent(agent, Command::GetStatus{}, 1, true), Response::error(too_slow));
        auto request = receiver.try_receive();
        ASSERT_TRUE(request.has_value());
        EXPECT_FALSE(request->reply.send(Response::Ok{}));
    }
    {
        auto [sender, receiver] = make_ipc_request_queue();
        std::uint32_t seen_pid = 0;
        bool seen_privileged = true;
        // The "agent" answers on notification, as the window procedure would.
        const AgentHandOff agent{sender,
                                 [&receiver, &seen_pid, &seen_privileged] {
                                     auto request = receiver.try_receive();
                                     if (!request) return false;
                                     seen_pid = request->client_pid;
                                     seen_privileged = request->client_privileged;
                                     request->reply.send(Response::Elevated{true});
                                     return true;
                                 },
                                 3000ms};
        EXPECT_EQ(hand_to_agent(agent, Command::GetElevation{}, 4321, false), Response(Response::Elevated{true}));
        EXPECT_EQ(seen_pid, 4321u);
        EXPECT_FALSE(seen_privileged);
    }
}

// A window command may wait up to the engine's limit for other programs'
// windows; its reply must still reach a client that reads for 10 s.
TEST(HandToAgent, WindowCommandsWaitLongerThanTheRest) {
    EXPECT_GT(kWindowCommandReplyLimit, kWindowBatchLimit + 2000ms);
    EXPECT_LT(kWindowCommandReplyLimit, PipeClient{}.read_limit - 1000ms);
    EXPECT_EQ(kAgentReplyLimit, 3000ms);
    // set_autostart may run the task scheduler's tool twice, 30 s each, and
    // the settings program reads its reply longer than core may take.
    EXPECT_GE(kAutostartReplyLimit, 62000ms);
    EXPECT_GE(kAutostartReadLimit, kAutostartReplyLimit + 2000ms);

    const std::string too_slow(i18n_text(text_id::pipe_timeout));
    enum class Limit { Short, Window, Autostart };
    const struct {
        Command command;
        Limit limit;
    } cases[] = {
        {Command::Hide{}, Limit::Window},
        {Command::Show{}, Limit::Window},
        {Command::Toggle{}, Limit::Window},
        {Command::ReleaseWindows{{1}}, Limit::Window},
        {Command::AdoptWindows{{1}}, Limit::Window},
        {Command::GetState{}, Limit::Short},
        {Command::ReloadConfig{}, Limit::Short},
        {Command::SetAutostart{true, false}, Limit::Autostart},
        {Command::SetAutostart{false, true}, Limit::Autostart},
        {Command::Quit{}, Limit::Short},
    };
    for (const auto& c : cases) {
        // Its own limit long and the others short, then the other way round:
        // the agent answers 150 ms after it was told.
        for (const bool own_long : {true, false}) {
            auto [sender, receiver] = make_ipc_request_queue();
            std::thread agent;
            auto limit = [&](Limit kind) { return (kind == c.limit) == own_long ? 2000ms : 40ms; };
            const AgentHandOff hand_off{sender,
                                        [&] {
                                            agent = std::thread([&receiver] {
                                                std::this_thread::sleep_for(150ms);
                                                if (auto request = receiver.try_receive())
                                                    request->reply.send(Response::Ok{});
                                            });
                                            return true;
                                        },
                                        limit(Limit::Short), limit(Limit::Window), limit(Limit::Autostart)};
            const Response answer = hand_to_agent(hand_off, c.command, 1, true);
            agent.join();
            EXPECT_EQ(answer, own_long ? Response(Response::Ok{}) : Response::error(too_slow))
                << c.command.serialize() << (own_long ? " with its limit long" : " with its limit short");
        }
    }
}

}  // namespace
}  // namespace veilmark
