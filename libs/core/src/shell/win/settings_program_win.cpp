/*
 * Finds the settings program next to the running executable and opens it from the core without
 * giving it administrator rights. open_settings_app first locates the program, then collects the
 * process ids that own its windows and releases them through a hook. It stops if the caller
 * reports a shutdown, and otherwise starts the program. Each step goes through an optional hook in
 * SettingsOpening and falls back to a default when the hook is empty. For an elevated core,
 * start_settings_program_for_user either starts the program with the shell's token or refuses and
 * shows a warning.
 */
#include <windows.h>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/process_launch.hpp"
#include "veilmark/core/shell/settings_program.hpp"
#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/core/targets/window_list.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

std::optional<std::filesystem::path> find_settings_program() {
    const std::optional<std::wstring> exe = own_executable_path();
    if (!exe) return std::nullopt;
    // The existence check takes an error_code, so a candidate that cannot be checked counts as
    // missing instead of throwing.
    return find_settings_program_in(std::filesystem::path(*exe).parent_path(), [](const std::filesystem::path& p) {
        std::error_code error;
        return std::filesystem::exists(p, error);
    });
}

std::expected<void, OsError> start_settings_program(const std::filesystem::path& program,
                                                    std::optional<SettingsPage> page) {
    std::vector<std::string> arguments;
    if (page) arguments.emplace_back(settings_page_argument(*page));
    return start_detached(program, arguments);
}

std::expected<void, OsError> start_settings_program_for_user(const std::filesystem::path& program,
                                                             std::optional<SettingsPage> page, bool elevated,
                                                             BoxWait wait) {
    // The shell token is only looked up when the core is elevated. Otherwise Missing is passed and
    // decide_level chooses the branch.
    const ShellToken shell = elevated ? shell_token_state() : ShellToken::Missing;
    // This default is the failure reported when decide_level refuses and the shell token is not
    // Full.
    UserLevelError refused{UserLevelFailure::ShellMissing, {}};
    switch (decide_level(elevated, Starter::Core, shell)) {
        case LevelStep::AsIs: return start_settings_program(program, page);
        case LevelStep::AtUserLevel: {
            std::vector<std::string> arguments;
            if (page) arguments.emplace_back(settings_page_argument(*page));
            auto started = start_at_user_level(program, arguments);
            if (started) {
                log_debug("核心以管理员身份运行，已借桌面外壳的令牌以普通权限拉起配置程序（进程 " +
                          std::to_string(*started) + "）");
                return {};
            }
            refused = std::move(started.error());
            break;
        }
        case LevelStep::Refuse:
            // A Full shell token means the desktop shell itself runs elevated, so its token cannot
            // lower the level.
            if (shell == ShellToken::Full) refused.failure = UserLevelFailure::ShellElevated;
            break;
    }
    // Every path that reaches here ends with a logged warning, a warning box and an empty success
    // value, so the caller does not report a second failure.
    VEILMARK_LOG_WARN_AT("核心以管理员身份运行，未能以普通权限拉起配置程序，为安全起见不以管理员身份打开设置界面: " +
                         user_level_failure_log_text(refused.failure, refused.detail));
    show_warning_box("Veilmark", core_settings_refused_text(current_language(), refused.failure, refused.detail),
                     wait);
    return {};
}

// Each snapshot entry must match by file name and then by full image path, both ignoring ASCII
// case, so only processes started from this exact file count. Pid 0 is skipped.
std::vector<std::uint32_t> live_settings_program_children_of(std::string_view program_path) {
    const ProcessSnapshot snapshot = snapshot_processes();
    const std::string_view file_name = file_name_of(program_path);
    std::vector<std::uint32_t> programs;
    for (const auto& [pid, name] : snapshot.names)
        if (pid != 0 && equals_ignore_ascii_case(name, file_name) &&
            equals_ignore_ascii_case(process_image_path_or_empty(pid), program_path))
            programs.push_back(pid);
    if (programs.empty()) return {};
    // The result is the direct children of those processes, worked out from the parent links and
    // the start times.
    return direct_children(programs, snapshot.parents, process_start_time_ms);
}

void open_settings_app(std::optional<SettingsPage> page, const SettingsOpening& opening) {
    const std::optional<std::filesystem::path> program = opening.find_program ? opening.find_program() : std::nullopt;
    if (!program) {
        VEILMARK_LOG_WARN_AT("核心所在目录下找不到配置程序（config.exe / veilmark-config.exe），无法打开设置界面");
        notify_keys(opening.notifier, text_id::settings_missing_title, text_id::settings_missing_body);
        return;
    }
    const std::string path = wide_to_string(program->wstring());

    // The window list and the program's child pids both feed settings_program_window_pids. Without
    // the hook, the child list is empty.
    const std::vector<WindowInfo> windows = opening.list_windows ? opening.list_windows() : enumerate_windows();
    const std::vector<std::uint32_t> children =
        opening.program_children ? opening.program_children(path) : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> pids = settings_program_window_pids(windows, path, children);
    // Nothing is released when no pids matched or no release hook is set. after_release only runs
    // when at least one window was released.
    const std::size_t released = pids.empty() || !opening.release_pids ? 0 : opening.release_pids(pids);
    if (released > 0) {
        log_debug("配置窗口此前被 Veilmark 隐藏，已先释放 " + std::to_string(released) + " 个窗口再拉起设置");
        if (opening.after_release) opening.after_release();
    }
    // This check comes after the release, so a shutdown requested in the meantime still stops the
    // launch.
    if (opening.stopped && opening.stopped()) return;

    // Without an elevation hook the core is assumed to be elevated, which sends the start through
    // the user-level checks instead of a plain start.
    const bool elevated = opening.elevated ? opening.elevated() : true;
    // BoxWait::Detached keeps a refusal warning from blocking this thread.
    if (const auto started = start_settings_program_for_user(*program, page, elevated, BoxWait::Detached); !started)
        VEILMARK_LOG_WARN_AT("启动配置程序失败，设置界面未打开（可能被安全软件拦截）: " + path + " — " +
                             started.error().text());
}

}  // namespace veilmark
