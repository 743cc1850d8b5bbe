// The task scheduler and the current user's registry of this machine.
#include "commands/settings_commands.hpp"

namespace veilmark::config {

std::shared_ptr<AutostartSystem> system_autostart_port() {
    // The machine's system lives as long as the program: share it without owning it.
    return std::shared_ptr<AutostartSystem>(&system_autostart(), [](AutostartSystem*) {});
}

}  // namespace veilmark::config
