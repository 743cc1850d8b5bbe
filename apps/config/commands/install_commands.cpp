/*
 * Installs every command set into one dispatcher from a shared context; the core-control commands
 * exist only in Windows builds and are built with the context's elevation flag.
 */
#include "commands/command_sets.hpp"
#include "commands/core_control.hpp"
#include "commands/quick_commands.hpp"

namespace veilmark::config {

void install_all_commands(Dispatcher& dispatcher, const CommandContext& context) {
    install_quick_commands(dispatcher, context.args);
#ifdef _WIN32
    install_core_control(dispatcher, system_core_control(context.elevated));
#endif
    install_window_commands(dispatcher, context);
    install_settings_commands(dispatcher, context);
    install_maintenance_commands(dispatcher, context);
    install_key_capture_commands(dispatcher, context);
    install_service_commands(dispatcher, context);
    install_analytics_commands(dispatcher, context);
}

}  // namespace veilmark::config
