// Host builds have no task scheduler and no registry: nothing is registered
// and nothing can be.
#include "commands/settings_commands.hpp"
#include "veilmark/core/shell/no_autostart_system.hpp"

namespace veilmark::config {

std::shared_ptr<AutostartSystem> system_autostart_port() { return std::make_shared<NoAutostartSystem>(); }

}  // namespace veilmark::config
