// The window commands' port to Windows: the desktop's windows, the shell's
// file icons, ShowWindow, the pipe to core and the suspend calls.
#include <windows.h>
#include <shellapi.h>

#include "commands/window_commands.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/core/effects/process_suspend.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/platform/com_apartment.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/icons.hpp"
#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"

namespace veilmark::config {

namespace {

std::optional<RgbaImage> shell_file_icon(const std::string& path) {
    const std::wstring wide = string_to_wide(path);
    // A drive letter mapped to a share is a network path too.
    const wchar_t root[] = {wide.empty() ? L'\0' : wide[0], L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_REMOTE) return std::nullopt;
    const ComApartment apartment(ComApartment::Model::ShellSingleThreaded);
    SHFILEINFOW info{};
    // SHGFI_ICON alone: the large icon.
    if (SHGetFileInfoW(wide.c_str(), 0, &info, sizeof(info), SHGFI_ICON) == 0 || info.hIcon == nullptr)
        return std::nullopt;
    const UniqueIcon icon = UniqueIcon::owned(info.hIcon);
    return read_icon_pixels(icon.get());
}

// Another program's window, whose process may be frozen or hung: the
// asynchronous form, so that the pool thread never waits for it.
void show_window(std::int64_t hwnd, bool show) {
    ShowWindowAsync(window_from_handle_value(hwnd), show ? SW_SHOW : SW_HIDE);
}

}  // namespace

WindowCommandsPort system_window_commands_port() {
    WindowCommandsPort port;
    port.list_windows = enumerate_windows;
    port.file_icon = shell_file_icon;
    port.visibility.send_once_ok = ipc_send_ok;
    port.visibility.notify = ipc_notify;
    port.visibility.show_window = show_window;
    port.processes.snapshot = snapshot_processes;
    port.processes.start_time = process_start_time_ms;
    port.processes.own_pid = GetCurrentProcessId();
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
