#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include "agent/text_format.hpp"
#include <string>
#include <thread>
#include <vector>

#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/agent/core_main.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/agent/single_instance.hpp"
#include "veilmark/core/agent/start_options.hpp"
#include "veilmark/core/agent/startup_config.hpp"
#include "veilmark/core/effects/effects_worker.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/user_level.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/toast_thread.hpp"
#include "agent/settings_launch.hpp"

namespace veilmark {

namespace {

using namespace std::chrono_literals;

// As long as the predecessor's stop can last: its window batch, the effects
// worker's drain and the notifications' drain, with room to spare.
constexpr auto kElevatedWait = 30s;
constexpr auto kElevatedRetry = 100ms;
static_assert(kWindowBatchLimit + kEffectsStopLimit + kToastDrainLimit + 5s < kElevatedWait,
              "a restart with administrator rights must outwait its predecessor's stop");

// The former product is running: tell the user in their language and stop.
// The mutex is let go before the box: a box left open must not keep the
// name alive once the former product has ended, or the former product's next
// start and every later start of core would take it as still running.
bool former_product_running() {
    if (!create_named_mutex(kFormerSingleInstanceMutexName).already_existed) return false;
    resolve_language("");
    const std::wstring text = string_to_wide(i18n_text(text_id::former_running_text));
    const std::wstring caption = string_to_wide(i18n_text(text_id::former_running_title));
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    return true;
}

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(wide_to_string(list[i]));
    LocalFree(list);
    return arguments;
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warn: return "warn";
        case LogLevel::Error: return "error";
    }
    return "warn";
}

void start_logging(const DataFolder& folder, const Setting& setting) {
    set_log_level(parse_log_level(setting.log_level));
    const std::filesystem::path logs = folder.data_dir / "logs";
    if (setting.log_retention_days != 0) clean_old_logs(logs, setting.log_retention_days);
    init_log_dir(logs, setting.log_retention_days);
}

// Waits for the instance that is shutting down; none when it does not let
// go within the time.
std::optional<NamedMutex> take_mutex_elevated() {
    log_debug("以管理员身份重启，等待前一个实例释放单实例互斥体");
    const auto deadline = std::chrono::steady_clock::now() + kElevatedWait;
    for (;;) {
        NamedMutex mutex = create_named_mutex(kSingleInstanceMutexName);
        if (!mutex.already_existed) return mutex;
        if (std::chrono::steady_clock::now() >= deadline) {
            log_warn(format_text("以管理员身份重启失败：等待 {}s 后前一个实例仍未退出，本次启动放弃；它若仍在运行"
                                 "则保持原权限，若随后退出则不再有核心运行，需手动重新启动",
                                 std::chrono::duration_cast<std::chrono::seconds>(kElevatedWait).count()));
            return std::nullopt;
        }
        mutex.handle.reset();
        std::this_thread::sleep_for(kElevatedRetry);
    }
}

// Another instance runs: ask it to open the settings, or open them here.
void hand_over_to_running_instance(bool smoke, std::string_view language) {
    if (smoke) {
        log_warn("已有核心实例在运行，本次启动退出");
        return;
    }
    log_info("已有核心实例在运行，转为打开配置界面");
    if (hand_off_open_settings(kPipeName)) return;
    resolve_language(language);  // for a box of this process's own
    if (!start_settings_program_directly())
        log_warn(
            "已有核心实例在运行，但打开配置界面失败：核心未应答且同目录下拉起配置程序未成功（可能缺失或被安全软件拦截）");
}

}  // namespace

void core_main() {
    // Elevated, core writes into folders the user owns: links planted there
    // by the user's other programs must not steer those writes.
    std::optional<std::string> redirection_trust_failure;
    if (own_token_full()) {
        if (auto trusted = trust_no_user_redirection(); !trusted) redirection_trust_failure = trusted.error();
    }
    if (former_product_running()) return;

    const DataFolder folder = resolve_data_dir();
    const std::filesystem::path config_path = folder.data_dir / "config.json";
    StartupConfig startup = load_config_or_default(config_path);

    start_logging(folder, startup.config.setting);
    install_crash_handler();
    write_log_line("START", format_text("核心启动 {}（配置 schema {}，日志等级 {}）｜数据目录: {}（{}）", kProgramVersion,
                                        kDefaultConfigVersion, level_name(log_level()),
                                        path_text(folder.data_dir), data_folder_kind_label(folder.kind)));
    if (redirection_trust_failure)
        log_debug("未能开启重定向信任缓解策略（管理员进程不跟随普通用户创建的链接）: " + *redirection_trust_failure);
    if (folder.kind == DataFolderKind::PortableFallback) {
        log_warn(format_text(
            "程序目录 {} 无写入权限，设置改存到 {}。要让设置随程序目录携带，请把程序移到有写入权限的位置",
            path_text(folder.program_dir), path_text(folder.data_dir)));
    }

    const std::vector<std::string> arguments = command_line_arguments();
    const StartOptions options = parse_start_arguments(arguments);

    NamedMutex instance;
    if (options.elevated) {
        auto taken = take_mutex_elevated();
        if (!taken) return;
        instance = std::move(*taken);
    } else {
        instance = create_named_mutex(kSingleInstanceMutexName);
        if (instance.already_existed) {
            hand_over_to_running_instance(options.smoke_ms.has_value(), startup.config.setting.language);
            return;
        }
    }

    if (options.smoke_ms) {
        std::printf("%s\n", format_text("冒烟模式: {} 毫秒后自动退出", *options.smoke_ms).c_str());
        std::fflush(stdout);
    }

    StartContext context;
    context.startup_config = std::move(startup);
    context.config_path = config_path;
    context.smoke_ms = options.smoke_ms;
    run_agent(std::move(context));
}

}  // namespace veilmark
