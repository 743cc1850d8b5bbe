#include "agent/text_format.hpp"

#include "agent/settings_launch.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/settings_program.hpp"

namespace veilmark {

bool start_settings_program_directly() {
    const auto program = find_settings_program();
    return program && start_settings_program(*program, std::nullopt).has_value();
}

void start_settings_program_after_version_change() {
    const auto program = find_settings_program();
    if (!program) {
        VEILMARK_LOG_WARN_AT("核心所在目录下找不到配置程序（config.exe / veilmark-config.exe），启动时无法拉起设置界面");
        return;
    }
    if (auto started = start_settings_program(*program, std::nullopt); !started) {
        VEILMARK_LOG_WARN_AT(format_text("启动时拉起配置程序失败（可能被安全软件拦截）: {} — {}", path_text(*program),
                                         started.error().text()));
    }
}

}  // namespace veilmark
