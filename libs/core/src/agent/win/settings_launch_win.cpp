/*
 * Finds the settings program and starts it under this process's own full token, in one of two
 * ways. The direct start waits on the program's box and reports whether it started. The start
 * after a version change runs the program detached and only logs a warning when the program is
 * missing or fails to start.
 */
#include "agent/text_format.hpp"

#include "agent/settings_launch.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/settings_program.hpp"

namespace veilmark {

bool start_settings_program_directly() {
    const auto program = find_settings_program();
    // This process ends right after: a box of its own is waited for.
    return program && start_settings_program_for_user(*program, std::nullopt, own_token_full(), BoxWait::Wait)
                          .has_value();
}

// Neither a missing program nor a failed start reaches the caller: both are only logged, and the
// caller carries on either way.
void start_settings_program_after_version_change() {
    const auto program = find_settings_program();
    if (!program) {
        VEILMARK_LOG_WARN_AT("核心所在目录下找不到配置程序（config.exe / veilmark-config.exe），启动时无法拉起设置界面");
        return;
    }
    if (auto started = start_settings_program_for_user(*program, std::nullopt, own_token_full(), BoxWait::Detached);
        !started) {
        VEILMARK_LOG_WARN_AT(format_text("启动时拉起配置程序失败（可能被安全软件拦截）: {} — {}", path_text(*program),
                                         started.error().text()));
    }
}

}  // namespace veilmark
