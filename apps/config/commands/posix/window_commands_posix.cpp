// The host build has no desktop: no windows, no icons, no processes to
// suspend; the pipe fails as for a core that does not run.
#include <unistd.h>

#include "commands/window_commands.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/core/effects/process_suspend.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"

namespace veilmark::config {

WindowCommandsPort system_window_commands_port() {
    WindowCommandsPort port;
    port.list_windows = [] { return std::vector<WindowInfo>{}; };
    port.file_icon = [](const std::string&) { return std::optional<RgbaImage>{}; };
    port.visibility.send_once_ok = ipc_send_ok;
    port.visibility.notify = ipc_notify;
    port.visibility.show_window = [](std::int64_t, bool) {};
    port.processes.snapshot = [] { return ProcessSnapshot{}; };
    port.processes.own_pid = static_cast<std::uint32_t>(getpid());
    port.processes.program_dir = exe_dir();
    port.processes.pssuspend_present = [](const std::filesystem::path& folder) { return config::pssuspend_present(folder); };
    port.processes.run_pssuspend = [](const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
        return veilmark::run_pssuspend(folder, arguments);
    };
    port.processes.suspend = nt_suspend_process;
    port.processes.resume = nt_resume_process;
    return port;
}

}  // namespace veilmark::config
