#include <windows.h>

#include <utility>

#include "agent/text_format.hpp"

#include "agent/settings_launch.hpp"
#include "agent/win/agent_state.hpp"
#include "agent/win/autostart_jobs.hpp"
#include "veilmark/common/config_save.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/agent/core_main.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/agent/recovery_adoption.hpp"
#include "veilmark/core/agent/startup_config.hpp"
#include "veilmark/core/hiding/adopted_origins.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/tray_icon.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

namespace {

constexpr wchar_t kAgentWindowClass[] = L"VeilmarkAgentWindow";

// `file_unreadable`: config.json exists but could not be read; the defaults
// in force must not be saved over the user's file.
void record_app_version(Config& config, const std::filesystem::path& path, bool first_start, bool file_unreadable) {
    const auto message = app_version_change_message(first_start, config.app_version);
    if (!message) return;
    log_info(*message);
    config.app_version = std::string(kProgramVersion);
    if (file_unreadable) {
        VEILMARK_LOG_WARN_AT(format_text("配置文件无法读取，未写入程序版本，以免覆盖原有配置: {}", path_text(path)));
    } else if (auto saved = save_config_file(config, path); !saved) {
        VEILMARK_LOG_WARN_AT(format_text("写入程序版本到配置失败，下次启动会重复拉起配置程序: {} — {}", path_text(path),
                                         format_config_error(saved.error())));
    }
    start_settings_program_after_version_change();
}

HWND create_agent_window() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!instance) {
        VEILMARK_LOG_ERROR_AT(format_text("创建代理窗口失败，核心无法启动: {}", last_os_error().text()));
        return nullptr;
    }
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = agent_wnd_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kAgentWindowClass;
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, kAgentWindowClass, L"Veilmark", 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) VEILMARK_LOG_ERROR_AT(format_text("创建代理窗口失败，核心无法启动: {}", last_os_error().text()));
    return window;
}

// The running system's pieces, with the way back for the freezes that the
// worker hands back: queued for the agent, which the message wakes. Nothing
// of the agent's state is reached from the worker's thread.
EffectsEnvironment agent_effects_environment(const AgentState& state) {
    EffectsEnvironment environment = system_effects_environment();
    environment.hand_back_freeze = [handed_back = state.handed_back_freezes,
                                    window = state.window](const FreezeHandedBack& freeze) {
        handed_back->add(freeze);
        PostMessageW(window, WM_AGENT_FREEZE_HANDED_BACK, 0, 0);
    };
    return environment;
}

void adopt_recovery(AgentState& state) {
    // Which hidden window brought each frozen or throttled process in comes
    // from the file; what it does not say (a file of an earlier version) is
    // worked out again by the scope now configured, so that releasing a
    // window gives back what its scope froze, as it does in the run that hid it.
    if (adopt_recovery_file(state.recovery->path(), current_boot_time_ms(), system_recovery_probes(),
                            state.effect_sink(), state.hidden, *state.windows, state.notifier(),
                            state.config.notifications.on_recovery_mismatch))
        rebuild_scope_origins(state.hidden, state.config.setting, *state.processes);
    state.update_recovery_file();
    state.look_at_commands_later();
}

void install_win_event_hook(AgentState& state) {
    state.win_event_hook = SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_NAMECHANGE, nullptr, win_event_proc, 0, 0,
                                           WINEVENT_OUTOFCONTEXT);
    if (!state.win_event_hook) VEILMARK_LOG_WARN_AT("窗口事件钩子安装失败，隐藏记录仅在触发隐藏 / 恢复时维护");
}

void run_message_loop() {
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) return;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void tear_down(AgentState& state) {
    SetWindowLongPtrW(state.window, GWLP_USERDATA, 0);
    give_back_after_loop(state);
    // While the window still exists, so that the pipe thread can still
    // notify it of the lines it hands over.
    answer_last_questions(state);
    DestroyWindow(state.window);
    if (state.effects) {
        stop_effects_worker(*state.effects);
        state.effects.reset();
    }
    if (state.stats) flush_power_stats(*state.stats);
    if (state.toast.thread.held()) drain_toast_thread(std::move(state.toast));
    if (state.win_event_hook) {
        UnhookWinEvent(state.win_event_hook);
        state.win_event_hook = nullptr;
    }
    set_agent_window_for_events(nullptr);
    if (state.tray) drop_tray_icon(state.tray);
    stop_hook_thread(state);
    state.float_button.reset();
}

}  // namespace

void report_config_load(const std::filesystem::path& path, const std::optional<LoadNote>& report,
                        std::string_view context) {
    if (!report) return;
    if (report->outcome == LoadOutcome::Fallback) {
        VEILMARK_LOG_ERROR_AT(format_text("{}时配置解析失败，已按默认配置生效，原有热键与规则不生效: {} — {}", context,
                                          path_text(path), report->note));
    } else if (report->outcome == LoadOutcome::NewerSchema) {
        VEILMARK_LOG_WARN_AT(format_text("{}配置: {} — {}", context, path_text(path), report->note));
    }
}

void run_agent(StartContext context) {
    StartupConfig startup =
        context.startup_config ? std::move(*context.startup_config) : load_config_or_default(context.config_path);
    if (startup.read_error) {
        VEILMARK_LOG_ERROR_AT(format_text("配置文件读取失败，已按默认配置启动，原有热键与规则本次不生效: {} — {}",
                                          path_text(context.config_path), *startup.read_error));
    }
    report_config_load(context.config_path, startup.report, "启动");
    resolve_language(startup.config.setting.language);

    const bool smoke = context.smoke_ms.has_value();
    auto autostart = std::make_unique<AutostartWorker>();
    if (!smoke) {
        migrate_former_autostart_later(*autostart, startup.config.setting.autostart_admin);
        refresh_autostart_mark_later(*autostart);
        record_app_version(startup.config, context.config_path, startup.first_start, startup.read_error.has_value());
    }

    HWND window = create_agent_window();
    if (!window) return;
    ChangeWindowMessageFilterEx(window, taskbar_created_message(), MSGFLT_ALLOW, nullptr);

    AgentState state;
    state.window = window;
    state.smoke = smoke;
    state.autostart = std::move(autostart);
    state.config = std::move(startup.config);
    state.config_path = context.config_path;
    state.data_dir = context.config_path.has_parent_path() ? context.config_path.parent_path() : ".";
    state.program_dir = exe_dir();
    state.recovery = std::make_unique<RecoveryWriter>(context.config_path.parent_path() / "recovery.json");
    state.windows = make_system_window_ops();
    state.processes = make_system_process_queries();

    state.stats = load_power_stats(state.data_dir);
    auto effects = start_effects_worker(state.program_dir, state.stats, agent_effects_environment(state));
    if (!effects) fatal_crash(effects.error());
    state.effects.emplace(std::move(*effects));
    start_hook_thread(state);
    state.toast = start_toast_thread(!smoke);

    adopt_recovery(state);

    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    set_agent_window_for_events(window);
    install_win_event_hook(state);
    state.apply_config();
    start_pipe_thread(state, context.pipe_name);

    if (state.config.notifications.on_start)
        notify_keys(state.notifier(), text_id::started_title, text_id::started_body);
    if (context.smoke_ms) SetTimer(window, TIMER_SMOKE, *context.smoke_ms, nullptr);

    run_message_loop();
    tear_down(state);
}

void restart_effects_worker(AgentState& state) {
    // The agent does not wait: the new thread waits for the old one's end
    // before it runs a job, so an old unfreeze never follows a new freeze.
    auto effects = start_effects_worker(state.program_dir, state.stats, agent_effects_environment(state),
                                        std::exchange(state.abandoned_effects, nullptr));
    if (!effects) fatal_crash(effects.error());
    state.effects.emplace(std::move(*effects));
}

}  // namespace veilmark
