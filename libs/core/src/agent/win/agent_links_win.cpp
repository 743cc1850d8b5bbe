#include "agent/text_format.hpp"

#include <chrono>
#include <vector>

#include "agent/win/agent_state.hpp"
#include "agent/win/autostart_jobs.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/agent/privileged_commands.hpp"
#include "veilmark/core/ipc/pipe_server.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"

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

namespace {

// Questions that change nothing: still answered while core stops.
bool is_read_only(const Command& command) {
    return command.is<Command::GetState>() || command.is<Command::GetElevation>() ||
           command.is<Command::GetStatus>();
}

// The commands whose reply is `ok` whatever they come to: the window
// commands and opening the settings program. A long one (thousands of
// windows) may be answered before its work is done, when its client would
// stop waiting otherwise; the next request is handled after it all the same.
bool answered_ok_however_it_goes(const Command& command) {
    return is_window_command(command) || command.is<Command::OpenSettings>();
}

// A question gets its answer; anything that would act, the error that core
// has ended.
void answer_while_stopping(AgentState& state, IpcRequest& request) {
    bool is_quit = false;
    request.reply.send(is_read_only(request.command)
                           ? handle_command(state, request.command, is_quit)
                           : Response::error(std::string(i18n_text(text_id::pipe_core_exited))));
}

}  // namespace

void run_ipc_queue(AgentState& state) {
    if (!state.links.requests) return;
    if (state.quitting) {
        // A stop has begun (a quit, possibly in the same write as these):
        // questions get their answer, anything that would act gets the
        // error that core has ended.
        while (auto request = state.links.requests->try_receive()) answer_while_stopping(state, *request);
        return;
    }
    bool quit = false;
    while (auto request = state.links.requests->try_receive()) {
        // The end of the session has begun (possibly within the command
        // before): nothing acts any more, but a quit still stops core.
        if (state.hiding_stopped() && !request->command.is<Command::Quit>()) {
            answer_while_stopping(state, *request);
            continue;
        }
        Response response;
        if (auto refusal = privileged_command_refusal(request->command, request->client_privileged)) {
            VEILMARK_LOG_WARN_AT(format_text("{}（客户端 pid={}）", *refusal, request->client_pid));
            response = Response::error(std::move(*refusal));
        } else if (const auto* autostart = request->command.get_if<Command::SetAutostart>();
                   autostart && state.autostart) {
            // Answered by the worker when the task scheduler is done.
            set_autostart_later(*state.autostart, *autostart, std::move(request->reply));
            continue;
        } else {
            bool is_quit = false;
            if (request->answer_by && answered_ok_however_it_goes(request->command))
                state.early_answer = HidingContext::EarlyAnswer{
                    *request->answer_by, [&reply = request->reply] { reply.send(Response(Response::Ok{})); }};
            response = handle_command(state, request->command, is_quit);
            state.early_answer.reset();
            if (is_quit) state.quit_lines_follow = request->more_lines_follow;
            quit = quit || is_quit;
        }
        request->reply.send(std::move(response));
        // Whatever came after the quit is answered as during the stop, once
        // it has begun: a question then sees what the stop gave back, and a
        // command that would act is refused instead of running first.
        if (quit) break;
    }
    if (quit) {
        state.quit_by_pipe = true;
        quit_agent(state, "配置程序发来退出命令");
    }
}

void answer_last_questions(AgentState& state) {
    if (!state.links.requests) return;
    if (state.quit_by_pipe) {
        // The quit's client may have sent more lines in the same write; the
        // pipe thread hands each over once the one before is answered, and
        // says whether more are waiting behind it. Lines known to follow are
        // waited for however busy the machine is (within a bound); after the
        // last, a while more for a line of a later write.
        using namespace std::chrono_literals;
        constexpr auto kQuiet = 250ms;
        constexpr auto kLongest = 2s;
        constexpr auto kLongestForKnownLines = 10s;
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        bool lines_follow = state.quit_lines_follow;
        for (auto now = start;
             lines_follow ? now - start < kLongestForKnownLines : (now - last < kQuiet && now - start < kLongest);
             now = std::chrono::steady_clock::now()) {
            std::vector<IpcRequest> requests = state.links.requests->drain();
            for (IpcRequest& request : requests) {
                answer_while_stopping(state, request);
                lines_follow = request.more_lines_follow;
            }
            if (!requests.empty()) last = std::chrono::steady_clock::now();
            Sleep(10);
        }
    }
    // Whatever comes later is told at once that core has ended.
    state.links.requests->close();
}

}  // namespace veilmark
