/*
 * Implements the maintenance commands over a MaintenancePort: system_maintenance_port fills the
 * port from the context or falls back to the shell, the free functions make each decision against
 * the port, and install_maintenance binds them to dispatcher names. The results of opening folders
 * and links become a null answer or the error text.
 */
#include "commands/maintenance_commands.hpp"

#include <memory>

#include "commands/command_sets.hpp"
#include "commands/link_check.hpp"
#include "commands/regex_breadth.hpp"
#include "commands/session_log.hpp"
#include "commands/shell_open.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json_decode.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

namespace {

// Maps an open result to a command answer: null on success, the error text otherwise.
Answer opened(std::expected<void, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return json::Value(nullptr);
}

// Calls data_dir on every use, so each command sees the folder current at that moment.
std::filesystem::path logs_dir(const MaintenancePort& port) { return port.data_dir() / "logs"; }

}  // namespace

MaintenancePort system_maintenance_port(const CommandContext& context) {
    MaintenancePort port;
    port.data_dir = [] { return data_dir_path(); };
    port.program_dir = [] { return exe_dir(); };
    port.open_folder = context.open_folder;
    // An empty context function falls back to the shell's open of the folder's path text.
    if (!port.open_folder) port.open_folder = [](const std::filesystem::path& folder) { return shell_open(path_text(folder)); };
    port.open_link = context.open_link;
    if (!port.open_link) port.open_link = [](const std::string& link) { return shell_open(link); };
    return port;
}

Answer open_log_dir(const MaintenancePort& port) {
    const std::filesystem::path folder = logs_dir(port);
    // The folder is created first, so opening never meets a missing logs folder; a creation error
    // answers with its text and nothing is opened.
    if (auto created = create_folders(folder); !created) return std::unexpected(created.error().text());
    return opened(port.open_folder(folder));
}

Answer open_program_dir(const MaintenancePort& port) { return opened(port.open_folder(port.program_dir())); }

Answer open_external(const MaintenancePort& port, const std::string& url) {
    // The check runs before the port is used, so a refused link never reaches open_link.
    if (!external_link_allowed(url)) return std::unexpected(std::string(i18n_text(text_id::link_not_allowed)));
    return opened(port.open_link(url));
}

Answer current_session_log_answer(const MaintenancePort& port) {
    return json::Value(current_session_log(logs_dir(port)));
}

Answer regex_breadth_answer(const std::vector<std::string>& patterns) {
    json::Value counts = json::make_array();
    for (const auto& count : regex_breadth(patterns)) {
        // A pattern without a count becomes null, keeping the array aligned one to one with the
        // patterns.
        if (count) counts.push(json::Value(*count));
        else counts.push(json::Value(nullptr));
    }
    return counts;
}

void install_maintenance(Dispatcher& dispatcher, MaintenancePort port) {
    // One immutable copy of the port is shared by all the handlers and lives as long as any of
    // them.
    auto shared = std::make_shared<const MaintenancePort>(std::move(port));
    dispatcher.install("open_log_dir", [shared](const CommandArgs&) { return open_log_dir(*shared); });
    dispatcher.install("open_program_dir", [shared](const CommandArgs&) { return open_program_dir(*shared); });
    dispatcher.install("open_external",
                       [shared](const CommandArgs& args) { return open_external(*shared, args.text(0)); });
    dispatcher.install("current_session_log",
                       [shared](const CommandArgs&) { return current_session_log_answer(*shared); });
    dispatcher.install("regex_breadth", [](const CommandArgs& args) -> Answer {
        auto patterns = json::read_list<std::string>(*args.at(0), json::read_string);
        // The dispatcher has checked the argument's type already.
        if (!patterns) return std::unexpected(patterns.error().text());
        return regex_breadth_answer(*patterns);
    });
}

void install_maintenance_commands(Dispatcher& dispatcher, const CommandContext& context) {
    install_maintenance(dispatcher, system_maintenance_port(context));
}

}  // namespace veilmark::config
