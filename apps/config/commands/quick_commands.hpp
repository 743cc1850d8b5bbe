// The quick commands built so far: app_info, startup_action, data_location.
#pragma once

#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::config {

inline constexpr std::string_view kAppName = "Veilmark";
inline constexpr std::string_view kAppVersion = "3.2.0";
inline constexpr std::string_view kAppAuthor = "Oskvell";

// AppInfo {name, version, website, author, email, blog, license}.
json::Value app_info();

// "restore", "about" or null, from the program's own arguments (path first).
json::Value startup_action(const std::vector<std::string>& args);

// DataLocation {dir, program_dir, kind}.
json::Value data_location(const DataFolder& folder);

// Installs the three bodies; `args` are the program's own arguments.
void install_quick_commands(Dispatcher& dispatcher, std::vector<std::string> args);

}  // namespace veilmark::config
