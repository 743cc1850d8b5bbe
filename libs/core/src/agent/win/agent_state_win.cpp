/*
 * Runs AgentState's work on core's main thread. Each trigger builds a HidingContext from the
 * state's config, records, effect sink, notifier, recovery writer and window and process ops, and
 * passes it to the hiding engine. The context calls back into on_hidden_changed, which refreshes
 * the tray and starts TIMER_FOLLOW_UP on the agent window. Each tick runs follow_up until nothing
 * is held and no command is on its way. The TriggerPort overrides forward to Win32 helpers bound
 * to `window` and the hook thread, so `window`, `recovery`, `windows` and `processes` must be set
 * before any of these methods runs.
 */
#include <algorithm>

#include "agent/text_format.hpp"

#include "agent/win/agent_state.hpp"
#include "veilmark/common/os_error.hpp"
#include "veilmark/core/hiding/held_effects.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/left_in_doubt.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/input/system_hotkey_port.hpp"
#include "veilmark/core/shell/agent_ids.hpp"

namespace veilmark {

// effect_sink() falls back to dropped_effects once the worker is gone, so a context can be built
// at any time; recovery, windows and processes are dereferenced unchecked.
HidingContext AgentState::hiding() {
    return HidingContext{config,   hidden,     effect_sink(),           notifier(), *recovery,
                         *windows, *processes, [this] { on_hidden_changed(); }, early_answer};
}

void AgentState::on_hidden_changed() {
    refresh_tray();
    look_at_commands_later();
}

void AgentState::look_at_commands_later() {
    // Effects held back while a window of their process shows, and
    // commands still on their way to windows (until each is seen to land:
    // a window that shows as core told it, and is hidden by its program
    // later, is the program's), are looked at again until none is left.
    if (hidden.held.empty() && hidden.on_their_way.empty()) return;
    // Lets follow_up log once when the last command on its way has landed.
    if (!hidden.on_their_way.empty()) following_commands = true;
    // The pace restarts and SetTimer with the same id replaces a running timer, so a follow-up
    // already under way starts over at the first interval.
    follow_up_pace.restart();
    SetTimer(window, TIMER_FOLLOW_UP, static_cast<UINT>(follow_up_pace.interval().count()), nullptr);
    following_up = true;
}

void AgentState::follow_up_if_idle() {
    if (!following_up) look_at_commands_later();
}

void AgentState::follow_up() {
    // Once hiding has stopped, the timer ends without touching the records; follow_up_if_idle can
    // start it again later.
    if (hiding_stopped()) {
        KillTimer(window, TIMER_FOLLOW_UP);
        following_up = false;
        return;
    }
    take_back_freezes();
    if (!hidden.on_their_way.empty()) following_commands = true;
    // Read before look_at_all so that a change from some commands in between to none can be seen
    // afterwards and written to recovery.json.
    const bool between_commands = hidden.on_their_way.any_between_commands();
    // Progress on any step shapes the next interval chosen by the pace.
    bool progress = hidden.on_their_way.look_at_all(*windows);
    if (let_go_of_windows_left_in_doubt(hidden, *windows)) {
        update_recovery_file();
        refresh_tray();
        progress = true;
    }
    if (!hidden.held.empty()) {
        HidingContext context = hiding();
        if (veilmark::settle_held_effects(context)) {
            refresh_tray();
            progress = true;
        }
    }
    if (following_commands && hidden.on_their_way.empty()) {
        following_commands = false;
        log_debug("核心发出的窗口显示与隐藏命令均已生效，不再跟踪");
    }
    // With nothing left, the timer ends here, and the final recovery write drops the commands that
    // kept it.
    if (hidden.held.empty() && hidden.on_their_way.empty()) {
        KillTimer(window, TIMER_FOLLOW_UP);
        following_up = false;
        // The commands on their way no longer keep recovery.json.
        update_recovery_file();
        return;
    }
    if (between_commands && !hidden.on_their_way.any_between_commands()) update_recovery_file();
    // The next interval depends on whether this look made progress and whether held effects
    // remain.
    const auto next = follow_up_pace.after_look(progress, !hidden.held.empty());
    SetTimer(window, TIMER_FOLLOW_UP, static_cast<UINT>(next.count()), nullptr);
}

void AgentState::take_back_freezes() {
    // take() empties the shared holder, so freezes taken during a stop are dropped, not kept for
    // later.
    const std::vector<FreezeHandedBack> handed_back = handed_back_freezes->take();
    // Once a stop has begun, everything has been given back already.
    if (handed_back.empty() || hiding_stopped()) return;
    bool changed = false;
    // The call comes before `|| changed` so that every freeze is taken back, even after an earlier
    // one already changed the records.
    for (const FreezeHandedBack& freeze : handed_back) changed = take_back_freeze(hidden, freeze) || changed;
    if (!changed) return;
    update_recovery_file();
    on_hidden_changed();
}

void AgentState::update_recovery_file() {
    HidingContext context = hiding();
    veilmark::update_recovery_file(context);
}

void AgentState::refresh_tray() {
    veilmark::refresh_tray(tray.get(), config.setting.hide_icon_after_hide, badges,
                           tray_look(config, any_hidden(), triggers.monitoring, elevated()));
}

void AgentState::trigger_hide_from(TriggerSource source) {
    if (hiding_stopped()) return;
    HidingContext context = hiding();
    veilmark::trigger_hide(context, source);
}

// No hiding_stopped() check: giving windows back stays allowed during a stop.
void AgentState::show_all_from(TriggerSource source) {
    HidingContext context = hiding();
    veilmark::show_all(context, source);
}

void AgentState::toggle_hidden_from(TriggerSource source) {
    if (hiding_stopped()) return;
    HidingContext context = hiding();
    veilmark::toggle_hidden(context, source);
}

void AgentState::hide_foreground_from(TriggerSource source) {
    if (hiding_stopped()) return;
    // The list reflects commands still on their way, so a window already told to hide does not
    // count as the foreground window.
    const std::vector<WindowInfo> list = windows_as_they_will_be(hidden, *windows);
    const std::int64_t foreground = windows->foreground();
    // A foreground value of 0 means no foreground window and never matches; the window must also
    // be visible.
    const auto found = std::ranges::find_if(
        list, [&](const WindowInfo& w) { return foreground != 0 && w.hwnd == foreground && w.visible; });
    if (found == list.end()) {
        log_debug(format_text("{}触发隐藏前台窗口：当前没有可隐藏的前台窗口", trigger_source_text(source)));
        return;
    }
    const Target target{found->hwnd, found->PID, found->path, found->process, found->title, RestoreMode::Show};
    HidingContext context = hiding();
    // A one-element span over the single target, checked against the same list.
    const HideOutcome outcome = prepare_hide(context, std::span<const Target>(&target, 1), list);
    if (!outcome.hidden.empty())
        log_debug(format_text("{}触发隐藏前台窗口: {}", trigger_source_text(source), describe_target(outcome.hidden[0])));
}

void AgentState::apply_config() { veilmark::apply_config(config, triggers, *this, notifier()); }

void AgentState::open_settings(std::optional<SettingsPage> page) {
    // The first callback gives back the hidden windows of the given pids; the second then syncs
    // recovery.json, the tray and the follow-up; `stopped` lets the opening check for a stop.
    SettingsOpening opening{
        notifier(),
        [this](std::span<const std::uint32_t> pids) {
            HidingContext context = hiding();
            return release_pids(context, pids);
        },
        [this] {
            update_recovery_file();
            refresh_tray();
            look_at_commands_later();
        },
    };
    opening.stopped = [this] { return hiding_stopped(); };
    open_settings_app(page, opening);
}

void AgentState::quit(std::string_view reason) { quit_agent(*this, reason); }

std::uint32_t AgentState::register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) {
    return veilmark::register_hotkey(window, id, mods, key);
}

void AgentState::unregister_hotkey(std::uint32_t id) { UnregisterHotKey(window, static_cast<int>(id)); }

std::string AgentState::error_message(std::uint32_t code) { return hotkey_error_message(code); }

void AgentState::publish_key_bindings(std::span<const KeyBinding> bindings) {
    veilmark::publish_key_bindings(bindings);
}

bool AgentState::request_keyboard_hook(bool install) {
    return veilmark::request_keyboard_hook(links.hook_thread(), install);
}

void AgentState::publish_corner_bits(std::uint32_t bits) { input_tables().publish_corner_bits(bits); }

void AgentState::publish_mouse_settings(const MouseSettings& settings) {
    input_tables().publish_mouse_settings(settings);
}

bool AgentState::request_mouse_hook(bool install) { return veilmark::request_mouse_hook(links.hook_thread(), install); }

void AgentState::restart_idle_timer(bool enabled) {
    // Killing first means disabling stops the check, and enabling restarts its period from now.
    KillTimer(window, TIMER_AUTO_HIDE);
    if (enabled) SetTimer(window, TIMER_AUTO_HIDE, kIdleCheckPeriodMs, nullptr);
}

void AgentState::create_float_button() { float_button = make_float_button(window); }

void AgentState::compose_tray_icon() {
    // Also brings back an icon that hide_icon_after_hide held out, when the
    // setting has been turned off meanwhile.
    refresh_tray();
}

void AgentState::create_tray_icon() {
    tray = TrayIcon::create(window, badges, tray_look(config, any_hidden(), triggers.monitoring, elevated()));
}

void AgentState::drop_tray_icon() {
    // The pending click timer and retry timer are cancelled too, so neither fires against an icon
    // that is gone.
    veilmark::drop_tray_icon(tray);
    cancel_tray_click(window, tray_clicks);
    KillTimer(window, TIMER_TRAY_RETRY);
}

}  // namespace veilmark
