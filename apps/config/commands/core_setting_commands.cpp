// set_autostart, autostart_status and set_hotkeys_enabled: what the page asks
// of core's start with Windows and of its hotkey monitoring.
#include "commands/settings_commands.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark::config {

namespace {

constexpr std::string_view kCoreExeName = "Veilmark.exe";

}  // namespace

Answer set_autostart(const SettingsPort& port, bool enabled, bool admin) {
    auto reply = port.notify(Command(Command::SetAutostart{enabled, admin}));
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (const auto* error = reply->get_if<Response::Error>()) return std::unexpected(error->message);
    return json::Value(nullptr);
}

AutostartContext settings_autostart_context(const std::filesystem::path& program_dir) {
    AutostartContext context;
    context.executable_path = utf8_to_utf16(path_text(program_dir / path_from_utf8(kCoreExeName)));
    return context;
}

json::Value autostart_status(AutostartSystem& system, const AutostartContext& context) {
    json::Value status = json::make_object();
    switch (autostart_state(system, context)) {
    case AutostartState::Task:
        status.add("enabled", json::Value(true));
        status.add("method", json::Value("task"));
        break;
    case AutostartState::Registry:
        status.add("enabled", json::Value(true));
        status.add("method", json::Value("registry"));
        break;
    case AutostartState::None:
        status.add("enabled", json::Value(false));
        status.add("method", json::Value(nullptr));
        break;
    }
    return status;
}

Answer set_hotkeys_enabled(const SettingsPort& port, bool enabled) {
    auto reply = port.send_once(Command(Command::SetHotkeys{enabled}));
    // One attempt only: a core that is absent or busy is no error, the page
    // repeats its pause anyway.
    if (!reply) return json::Value(false);
    if (const auto* error = reply->get_if<Response::Error>()) return std::unexpected(error->message);
    return json::Value(true);
}

}  // namespace veilmark::config
