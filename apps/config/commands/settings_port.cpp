// The settings commands' port to the running system: the data folder rule,
// the pipe to core, the analytics client and the autostart entries.
#include "commands/settings_commands.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/update_client/analytics_consent.hpp"

namespace veilmark::config {

SettingsPort system_settings_port() {
    SettingsPort port;
    port.data_dir = [] { return data_dir_path(); };
    port.program_dir = [] { return exe_dir(); };
    port.notify = [](const Command& command) { return ipc_notify(command); };
    port.send = [](const Command& command) { return send_command(pipe_client_default(), command); };
    port.send_once = [](const Command& command) {
        PipeClient client = pipe_client_default();
        client.attempts = 1;
        return send_command(client, command);
    };
    port.apply_analytics_consent = [](std::optional<bool> analytics) {
        update_client::apply_analytics_consent(analytics);
    };
    port.autostart = system_autostart_port();
    return port;
}

}  // namespace veilmark::config
