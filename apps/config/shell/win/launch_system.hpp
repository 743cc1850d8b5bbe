// The launch policy's view of the system: the environment and the App Paths
// entries.
#pragma once

#include "shell/launch_policy.hpp"

namespace veilmark::config {

// Environment variables and App Paths entries (HKCU or HKLM, 64-bit view).
LaunchSources system_launch_sources();

}  // namespace veilmark::config
