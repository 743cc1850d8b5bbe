#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "agent/text_format.hpp"

#include "agent/win/agent_state.hpp"
#include "agent/win/autostart_jobs.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/agent/auto_hide_save.hpp"
#include "veilmark/core/agent/window_events.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/input/hotkey_actions.hpp"
#include "veilmark/core/input/idle_check.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/settings_program.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

namespace {

// The agent window's handle for the window-event callback.
HWND g_agent_window = nullptr;

class BorrowGuard {
public:
    explicit BorrowGuard(AgentState& state) : state_(state) { state_.borrow = -1; }
    ~BorrowGuard() { state_.borrow = 0; }
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;

private:
    AgentState& state_;
};

// Marks the time a popup menu of the agent is open. A stop that ran while it
// was open posts the quit again: the menu's own loop may have taken it.
class MenuOpen {
public:
    explicit MenuOpen(AgentState& state) : state_(state) { state_.in_menu = true; }
    ~MenuOpen() {
        state_.in_menu = false;
        if (state_.quitting) PostQuitMessage(0);
    }
    MenuOpen(const MenuOpen&) = delete;
    MenuOpen& operator=(const MenuOpen&) = delete;

private:
    AgentState& state_;
};

void run_tray_action(AgentState& state, std::string_view action) {
    switch (tray_action(action)) {
        case TrayAction::Toggle: state.toggle_hidden_from(TriggerSource::TrayClick); break;
        case TrayAction::Menu: {
            MenuOpen open(state);
            // The check mark as last read, never read while the user waits
            // for the menu; read again for the next one.
            show_tray_menu(state.window, state.any_hidden(), state.config.setting.auto_hide_enabled,
                           state.autostart && state.autostart->registered());
            if (state.autostart && !state.quitting) refresh_autostart_mark_later(*state.autostart);
            break;
        }
        case TrayAction::Settings: state.open_settings(std::nullopt); break;
        case TrayAction::None: break;
    }
}

void on_mouse_trigger(AgentState& state, WPARAM kind) {
    const bool corner = kind == 1;
    const TriggerSource source = corner ? TriggerSource::ScreenCorner : TriggerSource::MouseButton;
    const bool restore_allowed =
        corner ? state.config.setting.allow_move_restore : state.config.setting.mouse.allow_click_restore;
    if (state.any_hidden()) {
        if (restore_allowed) state.show_all_from(source);
        return;
    }
    state.trigger_hide_from(source);
}

void toggle_auto_hide(AgentState& state) {
    bool& enabled = state.config.setting.auto_hide_enabled;
    log_debug(enabled ? "托盘菜单：已暂停自动隐藏" : "托盘菜单：已启用自动隐藏");
    enabled = !enabled;
    auto saved = save_auto_hide_switch(state.config_path, state.config, enabled);
    if (saved && saved->set_aside) {
        VEILMARK_LOG_WARN_AT(format_text("配置文件无法解析，已备份为 {}，自动隐藏开关随核心当前的配置一并写入: {}",
                                         path_text(saved->set_aside->target),
                                         format_config_error(saved->set_aside->error)));
    }
    if (!saved) {
        if (saved.error().skipped) {
            VEILMARK_LOG_WARN_AT(format_text("配置文件无法读取，自动隐藏开关未写入，以免覆盖原有配置；核心重启后将丢失本次切换: {}",
                                             format_config_error(saved.error().error)));
        } else {
            VEILMARK_LOG_WARN_AT(format_text("自动隐藏开关写入配置失败，核心重启后将丢失本次切换: {}",
                                             format_config_error(saved.error().error)));
        }
    }
    setup_ui_parts(state.config, state.triggers.monitoring, state);
}

void toggle_autostart(AgentState& state) {
    if (state.autostart) {
        toggle_autostart_later(*state.autostart, state.config.setting.autostart_admin, state.notifier(),
                               state.config.notifications.on_autostart);
    }
}

void on_command(AgentState& state, std::uint16_t id) {
    switch (id) {
        case menu_id::settings: state.open_settings(std::nullopt); break;
        case menu_id::toggle_hidden: state.toggle_hidden_from(TriggerSource::TrayMenu); break;
        case menu_id::exit: quit_agent(state, "托盘菜单"); break;
        case menu_id::autostart: toggle_autostart(state); break;
        case menu_id::recovery_tool: state.open_settings(SettingsPage::Restore); break;
        case menu_id::about: state.open_settings(SettingsPage::About); break;
        case menu_id::auto_hide: toggle_auto_hide(state); break;
        default: break;
    }
}

void on_timer(AgentState& state, UINT_PTR id) {
    switch (id) {
        case TIMER_SMOKE:
            KillTimer(state.window, TIMER_SMOKE);
            quit_agent(state, "冒烟测试计时到点");
            break;
        case TIMER_AUTO_HIDE:
            check_idle(state.config.setting, !state.hidden.hidden.empty(),
                       [&state] { state.trigger_hide_from(TriggerSource::Idle); });
            break;
        case TIMER_MONITOR_LEASE:
            KillTimer(state.window, TIMER_MONITOR_LEASE);
            if (!state.triggers.monitoring) {
                log_warn("配置程序长时间未续期监控停用，已自动恢复热键与鼠标监控");
                state.triggers.monitoring = true;
                state.apply_config();
            }
            break;
        case TIMER_TRAY_RETRY: on_tray_retry_timer(state.window, state.tray.get()); break;
        case TIMER_FOLLOW_UP: state.follow_up(); break;
        case TIMER_TRAY_CLICK:
            on_tray_click_timer(state.window, state.tray_clicks, state.config.setting.tray_clicks,
                                [&state](std::string_view action) { run_tray_action(state, action); });
            break;
        default: break;
    }
}

// The event's id in the low half of wParam, the tick count it happened at
// in the high half.
void on_win_event(AgentState& state, WPARAM event_and_time, HWND window) {
    const auto event = static_cast<DWORD>(event_and_time & 0xFFFFFFFFu);
    const auto event_time = static_cast<DWORD>(static_cast<std::uint64_t>(event_and_time) >> 32);
    // The same moment by the clock the hide engine keeps (a message without
    // a time counts as now).
    const DWORD ago_ms = event_time == 0 ? 0 : GetTickCount() - event_time;
    // Both tick counts move in steps of about 16 ms: the moment is known to
    // within kReportTolerance.
    const ReportTime occurred_at{state.windows->now() - std::chrono::milliseconds(ago_ms), kReportTolerance};
    const WindowEventFollowUp follow_up = handle_window_event(
        event, window_handle_value(window), state.hidden, state.config.window_rules, *state.windows,
        [](std::int64_t hwnd) { return window_title(window_from_handle_value(hwnd)); }, occurred_at);
    if (follow_up.update_recovery) state.update_recovery_file();
    if (follow_up.refresh_tray) state.refresh_tray();
    // A hide given again, say: followed until it lands.
    state.follow_up_if_idle();
}

LRESULT handle_message(AgentState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created_message()) {
        on_taskbar_created(state.tray.get());
        return 0;
    }
    switch (message) {
        case WM_AGENT_IPC_REQUEST: run_ipc_queue(state); return 0;
        case WM_AGENT_TRAY:
            on_tray_callback(window, state.tray_clicks, static_cast<std::uint32_t>(lparam),
                             state.config.setting.tray_clicks,
                             [&state](std::string_view action) { run_tray_action(state, action); });
            return 0;
        case WM_AGENT_MOUSE_TRIGGER: on_mouse_trigger(state, wparam); return 0;
        case WM_AGENT_FLOAT:
            if (wparam == kFloatToggle) state.toggle_hidden_from(TriggerSource::FloatingButton);
            else if (wparam == kFloatMenu) {
                MenuOpen open(state);
                show_float_menu(window);
            }
            return 0;
        case WM_AGENT_KEY_BINDING:
        case WM_HOTKEY: dispatch_hotkey_action(wparam, state); return 0;
        case WM_AGENT_WIN_EVENT: on_win_event(state, wparam, reinterpret_cast<HWND>(lparam)); return 0;
        case WM_AGENT_FREEZE_HANDED_BACK: state.take_back_freezes(); return 0;
        case WM_COMMAND: on_command(state, LOWORD(wparam)); return 0;
        case WM_TIMER: on_timer(state, wparam); return 0;
        case WM_QUERYENDSESSION: return on_query_end_session(state);
        case WM_ENDSESSION: on_end_session(state, wparam != FALSE); return 0;
        // Sent by programs that ask core to end (taskkill without /F, an
        // installer): the orderly stop, never the window's plain destruction.
        case WM_CLOSE: quit_agent(state, "收到关闭请求（如 taskkill）"); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The end of the session while another handler runs. With a menu open, or
// while a hide or a restore waits for its windows (their records already
// held, or already taken out and on their way back), the state is
// consistent and the message is handled at once, so that everything is back
// before the system hears the answer: the menu is closed (nested handlers
// of its own then count as not in the menu); the wait ends, and the hide
// starts no process effect, the restore does nothing more (their flags are
// taken for good, so that a later cancellation cannot let them go on; a
// cancellation alone stops nothing). Otherwise (the stop's own restore) it
// is remembered, hiding stops at once, and it is handled when that handler
// returns.
LRESULT session_message_while_busy(AgentState& state, UINT message, WPARAM wparam) {
    const bool ends = message == WM_QUERYENDSESSION || wparam != FALSE;
    const bool waiting = state.hidden.hide_waiting || state.hidden.restore_waiting;
    if (state.in_menu || (ends && waiting && !state.quitting)) {
        if (state.in_menu) EndMenu();
        const bool in_menu = std::exchange(state.in_menu, false);
        state.hidden.hide_waiting = false;
        state.hidden.restore_waiting = false;
        // The pipe command under way is answered `ok` however it goes: its
        // client hears it now, not after the waits of the give-back.
        if (state.early_answer) {
            const auto send = std::exchange(state.early_answer, std::nullopt)->send;
            if (send) send();
        }
        LRESULT result = 0;
        if (message == WM_QUERYENDSESSION) {
            result = on_query_end_session(state);
        } else {
            on_end_session(state, wparam != FALSE);
        }
        state.in_menu = in_menu;
        return result;
    }
    if (message == WM_QUERYENDSESSION) {
        state.query_end_pending = true;
        return TRUE;
    }
    state.end_session_pending = wparam != FALSE;
    return 0;
}

// What came while the handler ran and waits for its end.
void run_pending_session_messages(AgentState& state) {
    while (state.query_end_pending || state.end_session_pending) {
        BorrowGuard guard(state);
        if (std::exchange(state.query_end_pending, false)) {
            on_query_end_session(state);
        } else if (const std::optional<bool> ending = std::exchange(state.end_session_pending, std::nullopt)) {
            on_end_session(state, *ending);
        }
    }
}

}  // namespace

void set_agent_window_for_events(HWND window) { g_agent_window = window; }

LRESULT CALLBACK agent_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<AgentState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!state || message == 0) return DefWindowProcW(window, message, wparam, lparam);
    if (state->borrow != 0) {
        // A close while a handler runs (a menu or a message box is open) is
        // kept for when it returns: passed on, it would destroy the window
        // and leave the loop running without it.
        if (message == WM_CLOSE) {
            state->close_pending = true;
            return 0;
        }
        if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION)
            return session_message_while_busy(*state, message, wparam);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    LRESULT result = 0;
    {
        BorrowGuard guard(*state);
        result = handle_message(*state, window, message, wparam, lparam);
        // The worker's wake-up may have come while another handler ran (a
        // menu's loop passes it by): the freezes it handed back wait no
        // longer than that handler.
        if (state->handed_back_freezes->waiting()) state->take_back_freezes();
    }
    run_pending_session_messages(*state);
    if (std::exchange(state->close_pending, false) && !state->quitting) PostMessageW(window, WM_CLOSE, 0, 0);
    return result;
}

void CALLBACK win_event_proc(HWINEVENTHOOK, DWORD event, HWND window, LONG object_id, LONG child_id, DWORD,
                             DWORD event_time) {
    if (object_id != 0 || child_id != 0 || !window || !g_agent_window) return;
    if (event != EVENT_OBJECT_DESTROY && event != EVENT_OBJECT_SHOW && event != EVENT_OBJECT_HIDE &&
        event != EVENT_OBJECT_NAMECHANGE)
        return;
    // A report without a time counts as happening now.
    if (event_time == 0) event_time = GetTickCount();
    const WPARAM event_and_time = static_cast<WPARAM>(event) | (static_cast<WPARAM>(event_time) << 32);
    PostMessageW(g_agent_window, WM_AGENT_WIN_EVENT, event_and_time, reinterpret_cast<LPARAM>(window));
}

}  // namespace veilmark
