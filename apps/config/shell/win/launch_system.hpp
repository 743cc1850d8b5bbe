// The launch policy's view of the system: the token's elevation type, the
// environment and the App Paths entries, and starting a program directly
// (no shell, no class handler).
#pragma once

#include <expected>
#include <string>

#include "shell/launch_policy.hpp"

namespace veilmark::config {

// This process's token elevation type.
TokenElevationType own_elevation_type();

// Environment variables and App Paths entries (HKCU or HKLM, 64-bit view).
LaunchSources system_launch_sources();

// Removes every VEILMARK_* variable from this process's environment (the C
// runtime's copy and the system's), so that nothing later reads one and no
// child inherits one. Reads no value.
void drop_own_variables();

// The Windows folder as the system reports it (never %windir%).
std::filesystem::path system_windows_folder();

// Starts the program with its arguments, inheriting no handle, never waited for.
std::expected<void, std::string> start_directly(const DirectStart& start);

}  // namespace veilmark::config
