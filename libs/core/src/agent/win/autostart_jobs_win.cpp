/*
 * Carries out the pipe's and tray's autostart commands, either at once or as jobs posted to the
 * autostart worker, so the agent's thread never waits on the scheduler. The set, refresh and
 * toggle jobs then store a registered flag through the worker's registration mark, which the next
 * tray menu reads. read_registered is the shared check behind that flag.
 */
#include "agent/win/autostart_jobs.hpp"

#include <utility>

#include "agent/text_format.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {
namespace {

bool read_registered() {
    const auto context = autostart_context();
    // A context that cannot be worked out counts as not registered, just as the state None does.
    return context && autostart_state(system_autostart(), *context) != AutostartState::None;
}

}  // namespace

Response set_autostart_now(const Command::SetAutostart& request) {
    const auto context = autostart_context();
    if (!context) {
        const std::string_view reason = autostart_error_text(context.error());
        VEILMARK_LOG_WARN_AT(format_text("设置开机自启失败，无法确定核心程序路径，自启状态未改变: {}", reason));
        return Response::error(std::string(reason));
    }
    AutostartSystem& system = system_autostart();
    // Turning off answers Ok whatever unregister_autostart does; only turning on can report an
    // error.
    if (!request.enabled) {
        unregister_autostart(system, *context);
        log_debug("已关闭开机自启");
        return Response(Response::Ok{});
    }
    const auto registered = register_autostart(system, *context, request.admin);
    const char* admin = request.admin ? "true" : "false";
    if (!registered) {
        const std::string_view reason = autostart_error_text(registered.error());
        VEILMARK_LOG_WARN_AT(format_text(
            "开启开机自启失败，开机后核心不会自动运行（管理员权限={}，任务名 {}）: {}", admin, kAutostartTaskName, reason));
        return Response::error(std::string(reason));
    }
    log_debug(format_text("已开启开机自启，方式为{}（管理员权限={}）", autostart_method_text(*registered), admin));
    return Response(Response::Ok{});
}

void set_autostart_later(AutostartWorker& worker, const Command::SetAutostart& request, ReplySender reply) {
    // The request is captured by copy and the reply sender is moved in, so neither needs to
    // outlive the call; the mark is fetched from the worker here, before the job runs.
    const bool posted = worker.post([request, reply = std::move(reply), mark = worker.registration()]() mutable {
        const Response response = set_autostart_now(request);
        reply.send(response);
        // The state is read again after the reply is sent, so the second query does not delay the
        // answer and the tray shows what the system now holds.
        mark->store(read_registered());
    });
    // Without the worker's thread the reply sender is gone with the job, and
    // the pipe answers that core could not be reached.
    (void)posted;
}

void migrate_former_autostart_later(AutostartWorker& worker, bool admin) {
    // No mark is stored here; run_agent posts refresh_autostart_mark_later right after this job.
    worker.post([admin] { migrate_former_autostart(system_autostart(), autostart_context(), admin); });
}

void refresh_autostart_mark_later(AutostartWorker& worker) {
    worker.post([mark = worker.registration()] { mark->store(read_registered()); });
}

void toggle_autostart_later(AutostartWorker& worker, bool admin, const Notifier& notifier, bool notify) {
    worker.post([admin, notifier, notify, mark = worker.registration()] {
        const AutostartState now = toggle_autostart_from_tray(system_autostart(), autostart_context(), admin,
                                                              notifier, notify);
        // The flag comes from the state the toggle returns, with no second query.
        mark->store(now != AutostartState::None);
    });
}

}  // namespace veilmark
