/*
 * Answers three page commands that need no core: the program's name and version, the action asked
 * for on the command line, and the place of the data folder. install_quick_commands registers each
 * command under its name, and each ignores its command arguments.
 */
#include "commands/quick_commands.hpp"

#include "shell/hand_off.hpp"
#include "veilmark/common/file_system.hpp"

namespace veilmark::config {

json::Value app_info() {
    json::Value info = json::make_object();
    info.add("name", json::Value(kAppName));
    info.add("version", json::Value(kAppVersion));
    // The maker's web page, contact address, web log and the licence are
    // not settled yet: empty until they are.
    info.add("website", json::Value(""));
    info.add("author", json::Value(kAppAuthor));
    info.add("email", json::Value(""));
    info.add("blog", json::Value(""));
    info.add("license", json::Value(""));
    return info;
}

json::Value startup_action(const std::vector<std::string>& args) {
    std::string action = startup_action_of(args);
    // When the arguments ask for no action, the answer is JSON null rather than an empty string.
    if (action.empty()) return json::Value(nullptr);
    return json::Value(action);
}

json::Value data_location(const DataFolder& folder) {
    json::Value location = json::make_object();
    location.add("dir", json::Value(path_text(folder.data_dir)));
    location.add("program_dir", json::Value(path_text(folder.program_dir)));
    location.add("kind", json::Value(data_folder_kind_text(folder.kind)));
    return location;
}

void install_quick_commands(Dispatcher& dispatcher, std::vector<std::string> args) {
    dispatcher.install("app_info", [](const CommandArgs&) -> Answer { return app_info(); });
    // The program arguments are moved into the lambda once, so every call reads the same list.
    dispatcher.install("startup_action",
                       [args = std::move(args)](const CommandArgs&) -> Answer { return startup_action(args); });
    dispatcher.install("data_location",
                       [](const CommandArgs&) -> Answer { return data_location(resolve_data_dir()); });
}

}  // namespace veilmark::config
