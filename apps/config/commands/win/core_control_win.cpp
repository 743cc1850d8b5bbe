/*
 * Builds the Windows CoreControlPort. Its parts find core's Veilmark.exe beside this program,
 * start it detached, relaunch it elevated through the shell's runas verb, reach it over the pipe
 * and sleep between steps. When this program already runs elevated, the elevated relaunch becomes
 * a plain detached spawn. A child created by an elevated process keeps that elevation, so no
 * prompt is needed.
 */
#include <windows.h>
#include <shellapi.h>

#include <thread>

#include "commands/core_control.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/os_error.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/command_line.hpp"

namespace veilmark::config {

namespace {

// Fails with core_missing_text when the file is absent, so callers report that text rather than a
// failed process creation.
std::expected<std::filesystem::path, std::string> system_core_exe_path() {
    std::filesystem::path exe = exe_dir() / L"Veilmark.exe";
    if (!path_exists(exe)) return std::unexpected(core_missing_text());
    return exe;
}

// CREATE_NO_WINDOW | DETACHED_PROCESS, no handle inherited and no standard
// handle passed on: a reader of this program's output must see its end even
// while core runs on.
std::expected<void, std::string> system_spawn_detached(const std::filesystem::path& program,
                                                       std::optional<std::string> argument) {
    std::vector<std::string> arguments;
    if (argument) arguments.push_back(std::move(*argument));
    // The command line is assembled in UTF-8 from the program path and the optional argument, then
    // widened. CreateProcessW may write into its command line, which is why it gets line.data() of
    // this local copy.
    std::wstring line = string_to_wide(command_line(wide_to_string(program.wstring()), arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // STARTF_USESTDHANDLES with three null handles keeps the child from being given this process's
    // standard handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &info))
        return std::unexpected(last_os_error().text());
    // Both handles are closed at once because core is neither waited on nor tracked; keeping them
    // open would leak them.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

bool system_relaunch_elevated(const std::filesystem::path& program, std::string_view parameters) {
    std::wstring wide_parameters = string_to_wide(parameters);
    HINSTANCE result = ShellExecuteW(nullptr, L"runas", program.c_str(),
                                     wide_parameters.empty() ? nullptr : wide_parameters.c_str(), nullptr,
                                     SW_SHOWNORMAL);
    // ShellExecute reports success as a value above 32; any other value counts as failure.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

CoreControlPort system_core_control(bool already_elevated) {
    CoreControlPort port;
    port.core_exe_path = system_core_exe_path;
    port.spawn_detached = system_spawn_detached;
    port.relaunch_elevated = system_relaunch_elevated;
    if (already_elevated) {
        // Already elevated: a detached spawn keeps the same rights. An empty parameter string
        // becomes no argument at all rather than an empty one.
        port.relaunch_elevated = [](const std::filesystem::path& program, std::string_view parameters) {
            std::optional<std::string> argument;
            if (!parameters.empty()) argument = std::string(parameters);
            return system_spawn_detached(program, std::move(argument)).has_value();
        };
    }
    port.notify = [](const Command& command) { return ipc_notify(command); };
    // The default client with its attempts cut to one, so a failure is reported at once.
    port.send_once = [](const Command& command) {
        PipeClient client = pipe_client_default();
        client.attempts = 1;
        return send_command(client, command);
    };
    port.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return port;
}

}  // namespace veilmark::config
