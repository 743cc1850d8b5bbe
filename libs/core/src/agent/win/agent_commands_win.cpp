/*
 * Carries out each pipe command from the settings program against the agent's state.
 * handle_command dispatches on the command's variant, either to a helper here or to the state's
 * own hide, show and toggle actions, with the settings program as their trigger source. It sets
 * quit only for Quit and leaves stopping the agent to the caller. Helpers that change the
 * configuration or monitoring call apply_config afterwards.
 */
#include <algorithm>
#include "agent/text_format.hpp"
#include <set>
#include <unordered_set>

#include "agent/win/agent_state.hpp"
#include "agent/win/autostart_jobs.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/effects/power_stats_holder.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/settings_program.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {

namespace {

// Length in milliseconds (15 s) of the lease timer started by SetHotkeys(false); each such request
// restarts it.
constexpr UINT kMonitorLeaseMs = 15000;
constexpr TriggerSource kPipeSource = TriggerSource::SettingsProgram;

Response ok() { return Response(Response::Ok{}); }

Response reload_config(AgentState& state) {
    auto loaded = load_config_file(state.config_path);
    // On a failed load the previous configuration stays in use, and the client gets the
    // reload_failed text with the error filled in.
    if (!loaded) {
        const std::string error = format_config_error(loaded.error());
        VEILMARK_LOG_ERROR_AT(format_text("重新加载配置失败，本次改动未生效，核心仍在用上一次加载的配置: {} — {}",
                                          path_text(state.config_path), error));
        return Response::error(fill_text_args(text_id::reload_failed, {{"err", error}}));
    }
    if (loaded->outcome != LoadOutcome::Loaded)
        report_config_load(state.config_path, LoadNote{loaded->outcome, loaded->note}, "重载");
    // Hotkeys registered under the old configuration are dropped before it is replaced.
    if (state.triggers.hotkeys_registered) {
        unregister_hotkeys(state);
        state.triggers.hotkeys_registered = false;
    }
    state.config = std::move(loaded->config);
    // Language and log level are set from the new settings before apply_config, so both are
    // already in effect for it and for the log line after it.
    resolve_language(state.config.setting.language);
    set_log_level(parse_log_level(state.config.setting.log_level));
    state.apply_config();
    log_debug("配置已重新加载，热键、鼠标监控与日志等级均已对齐");
    return ok();
}

Response set_hotkeys(AgentState& state, bool enabled) {
    // The lease timer is killed on every call. A disable restarts it, so repeated disables keep
    // monitoring off for another 15 s, and an enable leaves it stopped. Lines are logged only when
    // the state actually changes.
    const bool was = state.triggers.monitoring;
    state.triggers.monitoring = enabled;
    state.apply_config();
    KillTimer(state.window, TIMER_MONITOR_LEASE);
    if (!enabled) {
        SetTimer(state.window, TIMER_MONITOR_LEASE, kMonitorLeaseMs, nullptr);
        if (was) log_debug("配置中：已临时停用热键与鼠标监控");
    } else if (!was) {
        log_debug("已恢复热键与鼠标监控");
    }
    return ok();
}

Response release_windows(AgentState& state, const std::vector<std::int64_t>& hwnds) {
    // known holds the handles core recorded as hidden; any requested handle not in it goes to
    // release_pids as an unknown window.
    std::unordered_set<std::int64_t> known;
    for (const Target& record : state.hidden.hidden) known.insert(record.hwnd);
    std::vector<std::uint32_t> pids = pids_of_hidden_windows(state.hidden, hwnds);
    // Sorted and deduplicated so that a process named through several of its windows appears in
    // the list once.
    std::ranges::sort(pids);
    pids.erase(std::ranges::unique(pids).begin(), pids.end());
    // Windows core never hid (a crashed instance or something else did) are
    // shown plainly, posted like the engine's own: their program may be frozen.
    std::vector<std::int64_t> unknown;
    for (const std::int64_t hwnd : hwnds)
        if (!known.contains(hwnd)) unknown.push_back(hwnd);
    HidingContext context = state.hiding();
    const std::size_t released = release_pids(context, pids, unknown);
    // The recovery file and the tray are rewritten only when something was released.
    if (released > 0) {
        log_debug(format_text("窗口恢复工具释放 {} 个窗口", released));
        state.update_recovery_file();
        state.refresh_tray();
    }
    // The shows it gave are followed until they land.
    state.look_at_commands_later();
    return ok();
}

Response adopt_windows(AgentState& state, const std::vector<std::int64_t>& hwnds) {
    // Once hiding has stopped nothing is hidden, but the client still gets ok.
    if (state.hiding_stopped()) return ok();
    std::vector<Target> targets;
    targets.reserve(hwnds.size());
    // Each handle becomes a target with pid 0, empty text fields and Show as its restore mode.
    for (const std::int64_t hwnd : hwnds) targets.push_back(Target{hwnd, 0, "", "", "", RestoreMode::Show});
    // A copy of the settings with muting, sending, minimizing and freezing off, so adopted windows
    // are only hidden and state.config is left unchanged.
    Setting settings = state.config.setting;
    settings.mute_after_hide = false;
    settings.send_before_hide = false;
    settings.minimize_before_hide = false;
    settings.freeze_after_hide = false;
    HidingContext context = state.hiding();
    const HideOutcome outcome = hide_targets(context, settings, targets, {}, {}, {}, {});
    if (!outcome.hidden.empty()) log_debug(format_text("窗口恢复工具隐藏 {} 个窗口", outcome.hidden.size()));
    return ok();
}

Response reset_stats(AgentState& state) {
    // Without a stats holder the command does nothing but still answers ok.
    if (state.stats) reset_power_stats(*state.stats);  // logs the reset
    return ok();
}

}  // namespace

Response handle_command(AgentState& state, const Command& command, bool& quit) {
    // Reset first, so it is true on return only for a Quit command.
    quit = false;
    return std::visit(
        [&](const auto& request) -> Response {
            using Request = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<Request, Command::ReloadConfig>) {
                return reload_config(state);
            } else if constexpr (std::is_same_v<Request, Command::GetState>) {
                return Response(Response::State{state.any_hidden()});
            } else if constexpr (std::is_same_v<Request, Command::GetElevation>) {
                return Response(Response::Elevated{state.elevated()});
            } else if constexpr (std::is_same_v<Request, Command::GetStatus>) {
                return Response(Response::Status{state.any_hidden(), state.elevated(), state.triggers.monitoring,
                                                 state.config.setting.auto_hide_enabled});
            } else if constexpr (std::is_same_v<Request, Command::Hide>) {
                state.trigger_hide_from(kPipeSource);
                return ok();
            } else if constexpr (std::is_same_v<Request, Command::Show>) {
                state.show_all_from(kPipeSource);
                return ok();
            } else if constexpr (std::is_same_v<Request, Command::Toggle>) {
                state.toggle_hidden_from(kPipeSource);
                return ok();
            } else if constexpr (std::is_same_v<Request, Command::SetAutostart>) {
                return set_autostart_now(request);
            } else if constexpr (std::is_same_v<Request, Command::SetHotkeys>) {
                return set_hotkeys(state, request.enabled);
            } else if constexpr (std::is_same_v<Request, Command::ReleaseWindows>) {
                return release_windows(state, request.hwnds);
            } else if constexpr (std::is_same_v<Request, Command::AdoptWindows>) {
                return adopt_windows(state, request.hwnds);
            } else if constexpr (std::is_same_v<Request, Command::OpenSettings>) {
                state.open_settings(std::nullopt);
                return ok();
            } else if constexpr (std::is_same_v<Request, Command::ResetPowerStats>) {
                return reset_stats(state);
            } else {
                // The final branch would otherwise treat any command kind not handled above as
                // Quit; the static_assert turns that into a compile error.
                static_assert(std::is_same_v<Request, Command::Quit>);
                quit = true;
                return ok();
            }
        },
        command.value());
}

}  // namespace veilmark
