/*
 * Registers the settings commands on the dispatcher. Each command is a thin lambda that unpacks
 * its arguments and calls the matching body. One SettingsPort is built from the real system and
 * held by a shared pointer to const, so every lambda that captures it keeps it alive as long as
 * the dispatcher holds that lambda. The whitelist and backdrop commands need no port and capture
 * nothing.
 */
#include "commands/settings_commands.hpp"

#include "commands/command_sets.hpp"
#include "veilmark/update_client/os_version.hpp"

namespace veilmark::config {

namespace {

// The page lives in a browser window, which cannot show the system backdrop
// through itself.
constexpr bool kWindowTranslucent = false;

}  // namespace

void install_settings_commands(Dispatcher& dispatcher, const CommandContext& /*context*/) {
    auto port = std::make_shared<const SettingsPort>(system_settings_port());
    dispatcher.install("load_config", [port](const CommandArgs&) { return load_config(*port); });
    dispatcher.install("save_config", [port](const CommandArgs& args) { return save_config(*port, *args.at(0)); });
    dispatcher.install("set_autostart", [port](const CommandArgs& args) {
        return set_autostart(*port, args.boolean(0), args.boolean(1));
    });
    dispatcher.install("autostart_status", [port](const CommandArgs&) -> Answer {
        // The program folder is resolved anew on each call, because program_dir is a function. The
        // context built from it tells autostart_status which executable counts as core.
        return autostart_status(*port->autostart, settings_autostart_context(port->program_dir()));
    });
    dispatcher.install("set_hotkeys_enabled",
                       [port](const CommandArgs& args) { return set_hotkeys_enabled(*port, args.boolean(0)); });
    dispatcher.install("power_stats", [port](const CommandArgs&) -> Answer { return power_stats(*port); });
    dispatcher.install("reset_power_stats", [port](const CommandArgs&) { return reset_power_stats(*port); });
    dispatcher.install("whitelist_builtins", [](const CommandArgs&) -> Answer { return whitelist_builtins(); });
    dispatcher.install("backdrop_kind", [](const CommandArgs&) -> Answer {
        // kWindowTranslucent is false, so backdrop_kind answers "solid" without calling
        // os_version_text.
        return json::Value(backdrop_kind(kWindowTranslucent, update_client::os_version_text));
    });
}

}  // namespace veilmark::config
