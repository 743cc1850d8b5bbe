// What the agent does with autostart besides the plain operations: moving
// the former product's entries at start-up, and the tray menu's switch with
// its log lines and notifications.
#include <string>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {
namespace {

// Spells the admin flag for log lines.
std::string_view admin_text(bool admin) { return admin ? "true" : "false"; }

}  // namespace

// Moves a start entry left by the former product to this program's own, and reports NothingFound
// when none of the three former entries exist. If there is no usable context or registration
// fails, the former entries are kept so the next start tries again. Registration is skipped when
// this program already starts by task or Run value. The former entries are then deleted; a former
// task that cannot be deleted is logged and left in place, while the outcome is still Migrated.
FormerAutostartOutcome migrate_former_autostart(AutostartSystem& system,
                                                const std::expected<AutostartContext, AutostartError>& context,
                                                bool admin) {
    const bool found = system.reg_value_exists(kRunKey, kFormerRunValueName) ||
                       system.reg_value_exists(kFormerMarkerKey, kFormerMarkerValueName) ||
                       task_exists(system, kFormerTaskName);
    if (!found) return FormerAutostartOutcome::NothingFound;

    const std::string kept_prefix = "旧品牌自启迁移失败，保留旧注册待下次启动重试: ";
    if (!context) {
        VEILMARK_LOG_WARN_AT(kept_prefix + std::string(autostart_error_text(context.error())));
        return FormerAutostartOutcome::Kept;
    }
    if (autostart_state(system, *context) == AutostartState::None) {
        const auto registered = register_autostart(system, *context, admin);
        if (!registered) {
            VEILMARK_LOG_WARN_AT(kept_prefix + std::string(autostart_error_text(registered.error())));
            return FormerAutostartOutcome::Kept;
        }
    }
    system.reg_delete_value(kRunKey, kFormerRunValueName);
    system.reg_delete_value(kFormerMarkerKey, kFormerMarkerValueName);
    // The former task is only deleted when it exists, and a failed delete leaves it to be found
    // again at a later start.
    if (task_exists(system, kFormerTaskName) && !delete_task(system, kFormerTaskName))
        VEILMARK_LOG_WARN_AT("旧计划任务 " + std::string(kFormerTaskName) + " 删除失败（可能需要管理员权限），暂予保留");
    VEILMARK_LOG_WARN_AT("发现旧品牌（Tarnwick）的自启注册，已迁移到新名称");
    return FormerAutostartOutcome::Migrated;
}

// Flips autostart from the tray: any current entry is removed, and otherwise one is registered. It
// returns the state afterwards, which is None on every failure, so a failed switch-on reads as
// off. Notifications only go out when notify is set.
AutostartState toggle_autostart_from_tray(AutostartSystem& system,
                                          const std::expected<AutostartContext, AutostartError>& context,
                                          bool admin, const Notifier& notifier, bool notify) {
    if (!context) {
        VEILMARK_LOG_WARN_AT("托盘菜单切换开机自启失败，无法确定核心程序路径，自启状态未改变: " +
                             std::string(autostart_error_text(context.error())));
        return AutostartState::None;
    }
    // Either kind of entry counts as on, so a Run value alone is removed too.
    if (autostart_state(system, *context) != AutostartState::None) {
        unregister_autostart(system, *context);
        log_debug("托盘菜单：已关闭开机自启");
        if (notify) notify_keys(notifier, text_id::autostart_off_title, text_id::autostart_off_body);
        return AutostartState::None;
    }
    const auto registered = register_autostart(system, *context, admin);
    if (!registered) {
        VEILMARK_LOG_WARN_AT("托盘菜单开启开机自启失败，开机后核心不会自动运行（管理员权限=" +
                             std::string(admin_text(admin)) + "，任务名 " + context->task_name +
                             "）: " + std::string(autostart_error_text(registered.error())));
        if (notify) notify_keys(notifier, text_id::autostart_failed_title, text_id::autostart_failed_body);
        return AutostartState::None;
    }
    log_debug("托盘菜单：已开启开机自启，方式为" + std::string(autostart_method_text(*registered)) +
              "（管理员权限=" + std::string(admin_text(admin)) + "）");
    if (notify) {
        // The body is the Run-value text when the registry was used; otherwise it is the task text
        // for an elevated or a normal run level.
        const std::uint8_t body = *registered == AutostartMethod::Registry ? text_id::autostart_on_run_value
                                  : admin ? text_id::autostart_on_task_admin
                                          : text_id::autostart_on_task_user;
        notify_keys(notifier, text_id::autostart_on_title, body);
    }
    return *registered == AutostartMethod::Task ? AutostartState::Task : AutostartState::Registry;
}

}  // namespace veilmark
