#include "agent/text_format.hpp"

#include "agent/win/agent_state.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/agent/privileged_commands.hpp"
#include "veilmark/core/ipc/pipe_server.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

void start_hook_thread(AgentState& state) {
    set_hook_agent_window(state.window);
    state.links.hooks = InputHookThread::start();
}

void stop_hook_thread(AgentState& state) {
    if (!state.links.hooks) return;
    state.links.hooks->stop();
    state.links.hooks.reset();
}

void start_pipe_thread(AgentState& state, std::string_view pipe_name) {
    auto [sender, receiver] = make_ipc_request_queue();
    state.links.requests.emplace(std::move(receiver));
    if (auto started = start_pipe_server(std::string(pipe_name), std::move(sender), state.window); !started)
        fatal_crash(kIpcThreadStartFailed);
}

void run_ipc_queue(AgentState& state) {
    if (!state.links.requests || state.quitting) return;
    bool quit = false;
    while (auto request = state.links.requests->try_receive()) {
        Response response;
        if (auto refusal = privileged_command_refusal(request->command, request->client_privileged)) {
            VEILMARK_LOG_WARN_AT(format_text("{}（客户端 pid={}）", *refusal, request->client_pid));
            response = Response::error(std::move(*refusal));
        } else {
            bool is_quit = false;
            response = handle_command(state, request->command, is_quit);
            quit = quit || is_quit;
        }
        request->reply.send(std::move(response));
    }
    if (quit) quit_agent(state, "配置程序发来退出命令");
}

}  // namespace veilmark
