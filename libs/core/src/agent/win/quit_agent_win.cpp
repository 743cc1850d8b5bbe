#include <chrono>
#include "agent/text_format.hpp"
#include <vector>

#include "agent/win/agent_state.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

namespace {

using namespace std::chrono_literals;

// How long the end of the session may wait for the undo jobs.
constexpr auto kSessionEndEffectsLimit = 2000ms;

// The process effects whose undo jobs are on their way to the worker.
struct PendingUndo {
    std::vector<ProcRecord> frozen;
    std::vector<MuteRecord> muted;
    std::vector<ProcRecord> efficiency;
    bool enhanced = false;

    bool empty() const { return frozen.empty() && muted.empty() && efficiency.empty(); }
    RecoveryLists lists() const { return RecoveryLists{{}, frozen, muted, efficiency, enhanced}; }
};

// Every window back, every undo job queued. Until the worker has carried
// the jobs out, recovery.json keeps the effects they undo (the windows are
// back already), so that a start after a failed stop can still undo them.
PendingUndo give_everything_back(AgentState& state) {
    PendingUndo pending{state.hidden.frozen, state.hidden.muted, state.hidden.efficiency, state.hidden.enhanced};
    HidingContext context = state.hiding();
    const ShowOutcome outcome = take_all_hidden(context);
    if (outcome.shown != 0 || outcome.stale != 0) log_restore_outcome(TriggerSource::BeforeExit, outcome);
    if (pending.empty()) {
        state.update_recovery_file();
    } else {
        state.recovery->write_recovery(pending.lists(), state.notifier());
    }
    return pending;
}

// Stops the worker; the file of pending undo jobs goes once they are done.
void stop_effects(AgentState& state, std::chrono::milliseconds limit) {
    if (!state.effects) return;
    stop_effects_worker(*state.effects, limit);
    const bool done = state.effects->finished();
    state.effects.reset();
    if (done) state.update_recovery_file();
}

// The stop's common part, up to the statistics.
void stop_triggers_and_workers(AgentState& state, std::chrono::milliseconds effects_limit) {
    unregister_hotkeys(state);
    state.triggers.hotkeys_registered = false;
    stop_hook_thread(state);
    stop_effects(state, effects_limit);
    if (state.stats) flush_power_stats(*state.stats);
}

void remove_tray(AgentState& state) {
    if (state.tray) state.tray->remove();
}

}  // namespace

void quit_agent(AgentState& state, std::string_view reason) {
    if (state.quitting) return;
    state.quitting = true;
    give_everything_back(state);
    stop_triggers_and_workers(state, kEffectsStopLimit);
    write_log_line("EXIT", format_text("核心正常退出（{}）", reason));
    if (state.config.notifications.on_quit)
        notify_keys(state.notifier(), text_id::exited_title, text_id::exited_body);
    remove_tray(state);
    if (state.toast.thread.held()) drain_toast_thread(std::move(state.toast));
    PostQuitMessage(0);
}

LRESULT on_query_end_session(AgentState& state) {
    if (state.quitting) return TRUE;
    state.session_ending = true;
    // A frozen program cannot answer the system and a hidden window's
    // question cannot be seen: give everything back before the system asks.
    give_everything_back(state);
    stop_effects(state, kSessionEndEffectsLimit);
    return TRUE;
}

void on_end_session(AgentState& state, bool ending) {
    if (state.quitting) return;
    if (!ending) {
        // The end was cancelled: run on with everything shown.
        if (!state.session_ending) return;
        state.session_ending = false;
        if (!state.effects) restart_effects_worker(state);
        return;
    }
    // The question may have gone unanswered here (it came while a menu was open).
    if (!state.session_ending) give_everything_back(state);
    state.quitting = true;
    stop_triggers_and_workers(state, kSessionEndEffectsLimit);
    write_log_line("EXIT", "核心正常退出（系统注销或关机）");
    remove_tray(state);
    state.toast.notifier.reset();
    state.toast.thread.let_go();
    PostQuitMessage(0);
}

}  // namespace veilmark
