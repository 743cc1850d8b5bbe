// Logs, folders, links and regular-expression breadth: open_log_dir,
// open_program_dir, open_external, current_session_log and regex_breadth,
// over a port to the system so the decisions can be tested without it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace veilmark::config {

struct MaintenancePort {
    // The data folder, chosen anew for every call.
    std::function<std::filesystem::path()> data_dir;
    // The folder of the running program.
    std::function<std::filesystem::path()> program_dir;
    std::function<std::expected<void, std::string>(const std::filesystem::path& folder)> open_folder;
    std::function<std::expected<void, std::string>(const std::string& link)> open_link;
};

struct CommandContext;

// The port to the real system; folders and links open as the context says
// (the shell's "open" verb when it says nothing).
MaintenancePort system_maintenance_port(const CommandContext& context);

// Creates the data folder's "logs" folder with its parents, then opens it.
Answer open_log_dir(const MaintenancePort& port);
// Opens the program folder; creates nothing.
Answer open_program_dir(const MaintenancePort& port);
// Opens an allowed link; any other is refused with the "only https, mailto
// and ms-settings links" text in the current language.
Answer open_external(const MaintenancePort& port, const std::string& url);
// The text of core's current run from the data folder's logs.
Answer current_session_log_answer(const MaintenancePort& port);
// One count or null per pattern.
Answer regex_breadth_answer(const std::vector<std::string>& patterns);

void install_maintenance(Dispatcher& dispatcher, MaintenancePort port);

}  // namespace veilmark::config
