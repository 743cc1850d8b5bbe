#include <algorithm>
#include <chrono>
#include "agent/text_format.hpp"
#include <set>
#include <vector>

#include "agent/win/agent_state.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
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
    // Windows given back whose program had not shown them yet.
    std::vector<std::int64_t> late_windows;

    bool empty() const { return frozen.empty() && muted.empty() && efficiency.empty(); }
    RecoveryLists lists() const { return RecoveryLists{{}, frozen, muted, efficiency, enhanced}; }
};

// What is still held once a stop has given everything back. The commands on
// their way are all behind the stop's own restores: whatever lands, every
// window ends visible, so they keep no file.
void write_stopped_state(AgentState& state) {
    RecoveryLists lists = snapshot_hidden_state(state.hidden);
    lists.on_their_way = {};
    state.recovery->write_recovery(lists, state.notifier());
}

// Every window back, every undo job queued. Until the worker has carried
// the jobs out, recovery.json keeps the effects they undo (the windows are
// back already), so that a start after a failed stop can still undo them.
PendingUndo give_everything_back(AgentState& state, std::chrono::milliseconds effects_limit) {
    // The suspend tool's runs of the undo jobs share half the stop's wait.
    if (state.effects) state.effects->limit_tool_runs(effects_limit / 2);
    PendingUndo pending{state.hidden.frozen, state.hidden.muted, state.hidden.efficiency, state.hidden.enhanced};
    // A restore under way has queued unfreezes that the worker may not have
    // carried out yet (the end of the session came during its wait).
    for (const ProcRecord& record : state.hidden.thawing)
        if (!holds_pid<ProcRecord>(pending.frozen, record.pid)) pending.frozen.push_back(record);
    HidingContext context = state.hiding();
    const ShowOutcome outcome = take_all_hidden(context);
    pending.late_windows = outcome.late;
    if (outcome.shown != 0 || outcome.stale != 0) log_restore_outcome(TriggerSource::BeforeExit, outcome);
    if (pending.empty()) {
        write_stopped_state(state);
    } else {
        state.recovery->write_recovery(pending.lists(), state.notifier());
    }
    return pending;
}

bool holds_anything(const HiddenState& hidden) {
    return !hidden.hidden.empty() || !hidden.frozen.empty() || !hidden.muted.empty() || !hidden.efficiency.empty() ||
           !hidden.media_paused.empty();
}

// Stops the worker. Once it has carried out the undo jobs, the file of
// pending undo jobs goes, except for the processes whose unfreeze failed:
// they may still be frozen, and the next start takes them over.
void stop_effects(AgentState& state, std::chrono::milliseconds limit, const PendingUndo& pending) {
    if (!state.effects) return;
    stop_effects_worker(*state.effects, limit);
    const bool done = state.effects->finished();
    const std::set<std::uint32_t> failed = state.effects->unfreeze_failures();
    // A worker left running is waited for by the next one (a cancelled end
    // of the session starts one).
    if (!done) state.abandoned_effects = state.effects->done_signal();
    state.effects.reset();
    if (!done) return;
    std::vector<ProcRecord> still_frozen;
    for (const ProcRecord& record : pending.frozen)
        if (failed.contains(record.pid)) still_frozen.push_back(record);
    if (still_frozen.empty()) {
        write_stopped_state(state);
    } else {
        state.recovery->write_recovery(RecoveryLists{{}, still_frozen, {}, {}, pending.enhanced}, state.notifier());
    }
}

// The stop's common part, up to the statistics.
void stop_triggers_and_workers(AgentState& state, std::chrono::milliseconds effects_limit, const PendingUndo& pending) {
    unregister_hotkeys(state);
    state.triggers.hotkeys_registered = false;
    stop_hook_thread(state);
    stop_effects(state, effects_limit, pending);
    if (state.stats) flush_power_stats(*state.stats);
}

// At the end of the session: the windows given back whose program was
// still frozen when the wait for them ended come round once the worker has
// thawed it (the worker has been stopped by now), and so do those that a
// restore cut short by the end of the session had sent back already (their
// shows are still on their way); waited for, so that the system asks no
// program whose window is still hidden.
void wait_for_late_windows(AgentState& state, const PendingUndo& pending) {
    if (!state.windows) return;
    std::vector<std::int64_t> coming = pending.late_windows;
    for (const WindowOnItsWay& entry : state.hidden.on_their_way.entries())
        if (entry.shows && std::ranges::find(coming, entry.hwnd) == coming.end()) coming.push_back(entry.hwnd);
    if (!coming.empty()) wait_until_shown(*state.windows, coming, kWindowBatchLimit);
}

void remove_tray(AgentState& state) {
    if (state.tray) state.tray->remove();
}

}  // namespace

void quit_agent(AgentState& state, std::string_view reason) {
    if (state.quitting) return;
    state.quitting = true;
    const PendingUndo pending = give_everything_back(state, kEffectsStopLimit);
    stop_triggers_and_workers(state, kEffectsStopLimit, pending);
    write_log_line("EXIT", format_text("核心正常退出（{}）", reason));
    if (state.config.notifications.on_quit)
        notify_keys(state.notifier(), text_id::exited_title, text_id::exited_body);
    remove_tray(state);
    if (state.toast.thread.held()) drain_toast_thread(std::move(state.toast));
    PostQuitMessage(0);
}

void give_back_after_loop(AgentState& state) {
    if (state.quitting) return;
    state.quitting = true;
    const PendingUndo pending = give_everything_back(state, kEffectsStopLimit);
    stop_triggers_and_workers(state, kEffectsStopLimit, pending);
}

LRESULT on_query_end_session(AgentState& state) {
    if (state.quitting) return TRUE;
    state.session_ending = true;
    KillTimer(state.window, TIMER_AUTO_HIDE);
    // A frozen program cannot answer the system and a hidden window's
    // question cannot be seen: give everything back before the system asks.
    const PendingUndo pending = give_everything_back(state, kSessionEndEffectsLimit);
    stop_effects(state, kSessionEndEffectsLimit, pending);
    wait_for_late_windows(state, pending);
    return TRUE;
}

void on_end_session(AgentState& state, bool ending) {
    if (state.quitting) return;
    if (!ending) {
        // The end was cancelled: run on with everything shown.
        if (!state.session_ending) return;
        state.session_ending = false;
        if (!state.effects) restart_effects_worker(state);
        state.restart_idle_timer(state.config.setting.auto_hide_enabled);
        // The question gave everything back without the tray hearing of it,
        // and the follow-up of commands still on their way stopped.
        state.refresh_tray();
        state.look_at_commands_later();
        return;
    }
    // Again: the question may have gone unanswered (it came while a menu
    // was open), and what came since must not stay hidden either. With
    // nothing held, the recovery file of the question's stop stays as it is.
    PendingUndo pending;
    if (!state.session_ending || holds_anything(state.hidden))
        pending = give_everything_back(state, kSessionEndEffectsLimit);
    state.session_ending = true;
    state.quitting = true;
    stop_triggers_and_workers(state, kSessionEndEffectsLimit, pending);
    wait_for_late_windows(state, pending);
    write_log_line("EXIT", "核心正常退出（系统注销或关机）");
    remove_tray(state);
    state.toast.notifier.reset();
    state.toast.thread.let_go();
    PostQuitMessage(0);
}

}  // namespace veilmark
