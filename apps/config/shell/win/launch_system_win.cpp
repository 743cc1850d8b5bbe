/*
 * Backs the launch policy with the process environment and the App Paths registry keys of the
 * current user or the machine.
 */
#include <windows.h>

#include "shell/win/launch_system.hpp"

#include "veilmark/common/file_system.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::config {

namespace {

std::optional<std::string> variable(std::string_view name) {
    auto value = environment_path(name);
    // An empty variable counts as unset, so an empty VEILMARK_BROWSER falls through like an absent
    // one.
    if (!value || value->empty()) return std::nullopt;
    return path_text(*value);
}

std::optional<std::filesystem::path> app_path(AppPathsScope scope, std::string_view exe) {
    const std::wstring key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + string_to_wide(exe);
    HKEY root = scope == AppPathsScope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    wchar_t buffer[MAX_PATH * 2] = {};
    // RegGetValueW takes the size in bytes; a value too long for the buffer fails the call and
    // counts as no entry.
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::filesystem::path path(buffer);
    if (!path.is_absolute() || !path_exists(path)) return std::nullopt;
    return path;
}

}  // namespace

LaunchSources system_launch_sources() { return LaunchSources{variable, app_path}; }

}  // namespace veilmark::config
