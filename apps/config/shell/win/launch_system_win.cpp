#include <windows.h>

#include "shell/win/launch_system.hpp"

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "veilmark/common/file_system.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/command_line.hpp"

namespace veilmark::config {

TokenElevationType own_elevation_type() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return TokenElevationType::Unknown;
    UniqueHandle token(raw);
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), ::TokenElevationType, &type, sizeof(type), &size))
        return TokenElevationType::Unknown;
    switch (type) {
        case TokenElevationTypeDefault: return TokenElevationType::Default;
        case TokenElevationTypeFull: return TokenElevationType::Full;
        case TokenElevationTypeLimited: return TokenElevationType::Limited;
    }
    return TokenElevationType::Unknown;
}

namespace {

std::optional<std::string> variable(std::string_view name) {
    auto value = environment_path(name);
    if (!value || value->empty()) return std::nullopt;
    return path_text(*value);
}

std::optional<std::filesystem::path> app_path(AppPathsScope scope, std::string_view exe) {
    const std::wstring key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + string_to_wide(exe);
    HKEY root = scope == AppPathsScope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::filesystem::path path(buffer);
    if (!path.is_absolute() || !path_exists(path)) return std::nullopt;
    return path;
}

}  // namespace

LaunchSources system_launch_sources() { return LaunchSources{variable, app_path}; }

void drop_own_variables() {
    std::vector<std::wstring> names;
    if (LPWCH block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            std::wstring_view text(entry);
            const std::size_t equals = text.find(L'=', 1);
            if (equals == std::wstring_view::npos) continue;
            std::wstring name(text.substr(0, equals));
            std::wstring upper = name;
            for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
            if (upper.starts_with(L"VEILMARK_")) names.push_back(std::move(name));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const std::wstring& name : names) {
        _wputenv((name + L"=").c_str());  // the C runtime's copy ("NAME=" removes it)
        SetEnvironmentVariableW(name.c_str(), nullptr);
    }
}

std::filesystem::path system_windows_folder() {
    wchar_t buffer[MAX_PATH] = {};
    UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows");
    return std::filesystem::path(std::wstring(buffer, length));
}

std::expected<void, std::string> start_directly(const DirectStart& start) {
    std::wstring line = string_to_wide(command_line(path_text(start.program), start.arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;  // none of ours
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return std::unexpected(last_os_error().text());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

}  // namespace veilmark::config
