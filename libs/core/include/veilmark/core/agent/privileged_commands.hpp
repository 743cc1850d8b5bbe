// The pipe lets a non-elevated settings program reach an elevated core, so
// other programs of the user can reach it too. Registering an elevated
// autostart task and showing or hiding windows by handle stay reserved to
// clients that the pipe server found privileged (elevated themselves, or the
// settings program from core's own folder).
#pragma once

#include <optional>
#include <string>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {

// The error text for a command this client may not run; none when it may.
std::optional<std::string> privileged_command_refusal(const Command& command, bool client_privileged);

}  // namespace veilmark
