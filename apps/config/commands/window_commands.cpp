/*
 * Turns the window port into dispatcher commands. They list windows, fetch icons as PNG data URLs,
 * show or hide windows through core, and freeze or resume processes. The port is moved into one
 * shared const copy that every installed lambda captures, so it lives as long as the commands do.
 * The argument helpers read typed lists and unwrap them with value(), leaning on the dispatcher's
 * earlier checks.
 */
#include "commands/window_commands.hpp"

#include <memory>
#include <unordered_set>

#include "commands/command_sets.hpp"
#include "commands/png_writer.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/json_decode.hpp"

namespace veilmark::config {

namespace {

// The table has checked the arguments' types before a body runs.
std::vector<std::int64_t> handles_arg(const CommandArgs& args, std::size_t index) {
    return json::read_list<std::int64_t>(*args.at(index), json::read_i64).value();
}

std::vector<std::uint32_t> pids_arg(const CommandArgs& args, std::size_t index) {
    return json::read_list<std::uint32_t>(*args.at(index), json::read_u32).value();
}

std::vector<std::string> texts_arg(const CommandArgs& args, std::size_t index) {
    return json::read_list<std::string>(*args.at(index), json::read_string).value();
}

}  // namespace

json::Value window_list_value(const std::vector<WindowInfo>& windows) {
    return json::make_array_of(windows, window_info_to_json);
}

bool icon_path_allowed(std::string_view path) {
    // Worked cases: "C:\x" and "d:/y" pass; "C:" is too short; "\\server\share" and "//server"
    // fail because their first character is not a letter. An empty string fails on the size check.
    if (path.size() < 3) return false;
    const char drive = path[0];
    const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

json::Value window_icons_value(const std::vector<std::string>& paths,
                               const std::function<std::optional<RgbaImage>(const std::string&)>& file_icon) {
    json::Value icons = json::make_object();
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        // The check runs before the insert, so seen holds only allowed paths. Each allowed path
        // reaches file_icon at most once, however often it repeats.
        if (!icon_path_allowed(path) || !seen.insert(path).second) continue;
        const std::optional<RgbaImage> pixels = file_icon(path);
        if (!pixels) continue;
        std::string url = png_data_url(*pixels);
        // A path whose icon gave an empty URL gets no member.
        if (!url.empty()) icons.add(path, json::Value(std::move(url)));
    }
    return icons;
}

void install_window_commands(Dispatcher& dispatcher, WindowCommandsPort port) {
    auto shared = std::make_shared<const WindowCommandsPort>(std::move(port));
    dispatcher.install("list_windows",
                       [shared](const CommandArgs&) -> Answer { return window_list_value(shared->list_windows()); });
    dispatcher.install("window_icons", [shared](const CommandArgs& args) -> Answer {
        return window_icons_value(texts_arg(args, 0), shared->file_icon);
    });
    dispatcher.install("show_all_windows",
                       [shared](const CommandArgs&) { return show_all_windows(shared->visibility); });
    dispatcher.install("show_windows", [shared](const CommandArgs& args) {
        return show_windows(shared->visibility, handles_arg(args, 0));
    });
    dispatcher.install("hide_windows", [shared](const CommandArgs& args) {
        return hide_windows(shared->visibility, handles_arg(args, 0));
    });
    dispatcher.install("freeze_pids", [shared](const CommandArgs& args) {
        // freeze_pids and resume_pids share apply_pids with the same three arguments and differ
        // only in the PidAction passed.
        return apply_pids(shared->processes, pids_arg(args, 0), args.boolean(1), args.text(2), PidAction::Freeze);
    });
    dispatcher.install("resume_pids", [shared](const CommandArgs& args) {
        return apply_pids(shared->processes, pids_arg(args, 0), args.boolean(1), args.text(2), PidAction::Resume);
    });
    dispatcher.install("pssuspend_available", [shared](const CommandArgs&) -> Answer {
        // Asked on each call, against the program folder captured when the port was built.
        return json::Value(shared->processes.pssuspend_present(shared->processes.program_dir));
    });
}

// The overload taking a context installs the commands against the real system's port.
void install_window_commands(Dispatcher& dispatcher, const CommandContext& /*context*/) {
    install_window_commands(dispatcher, system_window_commands_port());
}

}  // namespace veilmark::config
