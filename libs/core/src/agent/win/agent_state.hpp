// The agent's whole state, owned by run_agent on core's main thread and
// reached from the agent window through GWLP_USERDATA. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "veilmark/common/config.hpp"
#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/core/agent/startup_config.hpp"
#include "veilmark/core/effects/effects_worker.hpp"
#include "veilmark/core/effects/power_stats_holder.hpp"
#include "veilmark/core/hiding/follow_up_pace.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/hiding_context.hpp"
#include "veilmark/core/hiding/process_queries.hpp"
#include "veilmark/core/hiding/trigger_source.hpp"
#include "veilmark/core/hiding/window_ops.hpp"
#include "veilmark/core/input/hotkey_actions.hpp"
#include "veilmark/core/input/trigger_application.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/recovery/recovery_writer.hpp"
#include "veilmark/core/shell/autostart_worker.hpp"
#include "veilmark/core/shell/settings_program.hpp"
#include "veilmark/core/shell/tray_clicks.hpp"
#include "veilmark/core/shell/tray_icon.hpp"
#include "veilmark/core/toast/toast_thread.hpp"
#include "agent/handed_back_freezes.hpp"
#include "agent/win/agent_links.hpp"
#include "agent/win/float_button.hpp"

namespace veilmark {

class AgentState final : public HotkeyActionTarget, public TriggerPort {
public:
    // 0 while no handler of the agent window runs, -1 while one does.
    int borrow = 0;
    HWND window = nullptr;

    Config config;
    std::filesystem::path config_path;
    std::filesystem::path data_dir;
    std::filesystem::path program_dir;
    bool smoke = false;

    HiddenState hidden;
    std::unique_ptr<WindowOps> windows;
    std::unique_ptr<ProcessQueries> processes;
    std::unique_ptr<RecoveryWriter> recovery;

    PowerStatsHandle stats;
    std::optional<EffectsWorkerHandle> effects;
    GoneEffects dropped_effects;  // stands in once the worker is gone
    // The end of a worker that a stop left running; the next worker waits for it.
    std::shared_ptr<const EffectsWorkerHandle::DoneSignal> abandoned_effects;
    // The freezes the worker handed back, waiting for the agent.
    std::shared_ptr<HandedBackFreezes> handed_back_freezes = std::make_shared<HandedBackFreezes>();
    // When the agent looks again at held effects and commands on their way.
    FollowUpPace follow_up_pace;
    bool following_up = false;       // the follow-up timer runs
    bool following_commands = false; // it has seen commands on their way since it last found none

    ToastHandle toast;  // the notifier and the toast thread (held until drained)

    AgentLinks links;  // the hook thread and the pipe requests
    // The thread "veilmark-autostart" that runs the task scheduler's tool.
    std::unique_ptr<AutostartWorker> autostart;

    HWINEVENTHOOK win_event_hook = nullptr;
    std::unique_ptr<TrayIcon> tray;
    TrayBadgeCache badges;
    FloatButton float_button;
    TriggerState triggers;  // monitoring, hotkeys_registered, reported_taken_hotkeys
    TrayClickState tray_clicks;

    bool elevated_ = is_user_admin();

    // The end of the session is under way (WM_QUERYENDSESSION answered).
    bool session_ending = false;
    bool quitting = false;
    // The stop came from the pipe command `quit`.
    bool quit_by_pipe = false;
    // The quit's client had sent further lines with it, still to be answered.
    bool quit_lines_follow = false;
    // A WM_CLOSE came while a handler ran; it is posted again afterwards.
    bool close_pending = false;
    // A tray or floating-button menu is open: the handler that opened it
    // waits in the menu's call with the state consistent, so the end of the
    // session can close the menu and be handled at once.
    bool in_menu = false;
    // The end of the session came while a handler waited where it cannot
    // be handled at once (a restore waiting for its windows): handled as
    // soon as that handler returns. Hiding stops meanwhile.
    bool query_end_pending = false;
    std::optional<bool> end_session_pending;
    // While a pipe command whose reply is `ok` however it goes runs: that
    // reply, for the engine to send itself before its client stops waiting.
    std::optional<HidingContext::EarlyAnswer> early_answer;
    // A stop or the end of the session has begun (or its message waits for
    // the handler under way): nothing may be hidden.
    bool hiding_stopped() const {
        return quitting || session_ending || query_end_pending || end_session_pending.value_or(false);
    }

    const Notifier& notifier() const { return toast.notifier; }
    EffectSink& effect_sink() { return effects ? static_cast<EffectSink&>(*effects) : dropped_effects; }
    HidingContext hiding();

    // The recovery file mirrors the records.
    void update_recovery_file();
    void refresh_tray();
    // After a hide or restore changed what is held: the tray, and the
    // follow-up of held effects and commands on their way.
    void on_hidden_changed();
    // Something new to follow: the next look comes soon (when there is
    // something to look at).
    void look_at_commands_later();
    // As look_at_commands_later, but a follow-up already under way keeps
    // its pace (for the many window events).
    void follow_up_if_idle();
    // The follow-up timer's tick: looks at the commands on their way,
    // applies or drops the held effects that are due (never once a stop or
    // the end of the session has begun), sets the next look by the pace,
    // and ends the timer with nothing left.
    void follow_up();
    // Holds the freezes the worker handed back (their processes showed a
    // window at their turn); recovery.json no longer names them.
    void take_back_freezes();
    bool any_hidden() const { return veilmark::any_hidden(hidden); }
    // Whether core runs elevated, read once: a process's elevation never changes.
    bool elevated() const { return elevated_; }

    // The triggers; the ones that can hide do nothing once hiding_stopped().
    void trigger_hide_from(TriggerSource source);
    void show_all_from(TriggerSource source);
    void toggle_hidden_from(TriggerSource source);
    void hide_foreground_from(TriggerSource source);
    void apply_config();
    // Opens the settings program (at a page), giving back its hidden windows first.
    void open_settings(std::optional<SettingsPage> page);

    // HotkeyActionTarget: the hotkeys and key bindings, with the hotkey source.
    void toggle_hidden() override { toggle_hidden_from(TriggerSource::Hotkey); }
    void quit(std::string_view reason) override;
    void trigger_hide() override { trigger_hide_from(TriggerSource::Hotkey); }
    void show_all() override { show_all_from(TriggerSource::Hotkey); }
    void hide_foreground() override { hide_foreground_from(TriggerSource::Hotkey); }

    // TriggerPort.
    std::uint32_t register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) override;
    void unregister_hotkey(std::uint32_t id) override;
    std::string error_message(std::uint32_t code) override;
    void publish_key_bindings(std::span<const KeyBinding> bindings) override;
    bool request_keyboard_hook(bool install) override;
    void publish_corner_bits(std::uint32_t bits) override;
    void publish_mouse_settings(const MouseSettings& settings) override;
    bool request_mouse_hook(bool install) override;
    void restart_idle_timer(bool enabled) override;
    bool float_button_exists() override { return float_button != nullptr; }
    void create_float_button() override;
    void destroy_float_button() override { float_button.reset(); }
    bool tray_icon_exists() override { return tray != nullptr; }
    void compose_tray_icon() override;
    void create_tray_icon() override;
    void drop_tray_icon() override;
};

// The orderly stop: everything back, the threads stopped, the loop left.
void quit_agent(AgentState& state, std::string_view reason);
// After a loop that ended without the orderly stop (the state already
// detached from the window): everything back, the threads stopped.
void give_back_after_loop(AgentState& state);

// Starts the input-hook thread and waits for its ready report; without it
// core runs on with no mouse triggers and no hook bindings.
void start_hook_thread(AgentState& state);
// Starts the pipe server thread (never joined).
void start_pipe_thread(AgentState& state, std::string_view pipe_name);
// Stops the input-hook thread when one is held (post WM_CLOSE, join).
void stop_hook_thread(AgentState& state);
// Starts the effects worker again (after an end of the session was cancelled).
void restart_effects_worker(AgentState& state);

// The end of the session: WM_QUERYENDSESSION gives everything back and
// answers TRUE; WM_ENDSESSION finishes the stop, or when the end was
// cancelled, lets the agent run on with everything shown.
LRESULT on_query_end_session(AgentState& state);
void on_end_session(AgentState& state, bool ending);

// The window procedure and the window-event callback.
LRESULT CALLBACK agent_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void set_agent_window_for_events(HWND window);
void CALLBACK win_event_proc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object_id, LONG child_id,
                             DWORD thread, DWORD time);

// The pipe requests waiting in the queue, each answered; once a stop or the
// end of the session has begun, only questions get their answer (and a
// quit still stops core).
void run_ipc_queue(AgentState& state);
// At the very end: after a pipe quit, questions that follow it are still
// answered until none has come for a moment (2 s at most); then the queue
// is closed, so that later requests hear at once that core has ended.
void answer_last_questions(AgentState& state);
// What the agent does with one pipe command; `quit` is set for the quit command.
Response handle_command(AgentState& state, const Command& command, bool& quit);
// Logs what a load of config.json repaired or accepted.
void report_config_load(const std::filesystem::path& path, const std::optional<LoadNote>& report,
                        std::string_view context);

}  // namespace veilmark
