// The launch policy's view of the system: the token's elevation type, the
// environment and the App Paths entries.
#pragma once

#include "shell/launch_policy.hpp"

namespace veilmark::config {

// This process's token elevation type.
TokenElevationType own_elevation_type();

// Environment variables and App Paths entries (HKCU or HKLM, 64-bit view).
LaunchSources system_launch_sources();

}  // namespace veilmark::config
