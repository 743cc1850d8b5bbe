/*
 * Starts, restarts, stops and queries core through a CoreControlPort, so each step goes through
 * the port's functions. install_core_control moves one port into shared storage and binds the four
 * commands to it. Restart asks the running core to quit, waits kRestartPause, then launches with
 * the "elevated" argument.
 */
#include "commands/core_control.hpp"

#include <memory>

#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

namespace {

inline constexpr std::string_view kCoreExeName = "Veilmark.exe";

// Elevated launch answers the port's true or false as a value, so a refused start is no error; a
// detached spawn's failure text becomes the error.
Answer launch(const CoreControlPort& port, const std::filesystem::path& exe, bool elevated,
              std::optional<std::string> argument) {
    if (elevated) return json::Value(port.relaunch_elevated(exe, argument.value_or("")));
    if (auto started = port.spawn_detached(exe, std::move(argument)); !started)
        return std::unexpected(std::move(started.error()));
    return json::Value(true);
}

}  // namespace

std::string core_missing_text() {
    // The template's "exe" placeholder is filled with the core's file name.
    return fill_text_args(text_id::core_program_missing, {{"exe", kCoreExeName}});
}

Answer start_core(const CoreControlPort& port, bool elevated) {
    auto exe = port.core_exe_path();
    if (!exe) return std::unexpected(std::move(exe.error()));
    return launch(port, *exe, elevated, std::nullopt);
}

// The quit request's result is ignored, so a restart also works when no core is running.
Answer restart_core(const CoreControlPort& port, bool elevated) {
    auto exe = port.core_exe_path();
    if (!exe) return std::unexpected(std::move(exe.error()));
    (void)port.notify(Command(Command::Quit{}));
    port.sleep(kRestartPause);
    // "elevated" makes the new core wait for the old one's single-instance lock.
    return launch(port, *exe, elevated, std::string("elevated"));
}

Answer quit_core(const CoreControlPort& port) {
    (void)port.notify(Command(Command::Quit{}));
    return json::Value(nullptr);
}

// Without a status every field is false, running included.
json::Value core_status_value(const std::optional<Response::Status>& status) {
    json::Value value = json::make_object();
    value.add("running", json::Value(status.has_value()));
    value.add("hidden", json::Value(status && status->hidden));
    value.add("elevated", json::Value(status && status->elevated));
    value.add("monitoring", json::Value(status && status->monitoring));
    value.add("auto_hide_enabled", json::Value(status && status->auto_hide_enabled));
    return value;
}

// Any pipe failure, or a reply that is not a Status, reports core as not running.
Answer core_status(const CoreControlPort& port) {
    auto reply = port.send_once(Command(Command::GetStatus{}));
    std::optional<Response::Status> status;
    if (reply) {
        if (const auto* s = reply->get_if<Response::Status>()) status = *s;
    }
    return core_status_value(status);
}

void install_core_control(Dispatcher& dispatcher, CoreControlPort port) {
    // One shared port for all four command bodies; each lambda copy holds it alive.
    auto shared = std::make_shared<const CoreControlPort>(std::move(port));
    dispatcher.install("start_core", [shared](const CommandArgs& args) { return start_core(*shared, args.boolean(0)); });
    dispatcher.install("restart_core",
                       [shared](const CommandArgs& args) { return restart_core(*shared, args.boolean(0)); });
    dispatcher.install("quit_core", [shared](const CommandArgs&) { return quit_core(*shared); });
    dispatcher.install("core_status", [shared](const CommandArgs&) { return core_status(*shared); });
}

}  // namespace veilmark::config
