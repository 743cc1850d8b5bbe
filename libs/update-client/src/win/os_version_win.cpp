// The running system's version: RtlGetVersion for the numbers, the command
// interpreter's "ver" for the version line.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "veilmark/core/platform/child_process.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/os_version_line.hpp"

namespace veilmark::update_client {

namespace {

// How long the interpreter may take to print its version line.
constexpr std::chrono::milliseconds kVerLimit{std::chrono::seconds(5)};

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

std::wstring system_cmd_path() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    std::wstring path(folder, length);
    if (!path.ends_with(L'\\')) path += L'\\';
    return path + L"cmd.exe";
}

std::optional<std::string> run_ver() {
    const std::wstring cmd = system_cmd_path();
    if (cmd.empty()) return std::nullopt;
    auto run = run_capturing_output(cmd, L"\"" + cmd + L"\" /c ver", kVerLimit);
    if (!run) return std::nullopt;
    // Standard error is not looked at.
    return std::move(run->output);
}

}  // namespace

std::optional<OsVersion> read_os_version() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    const auto rtl_get_version =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtl_get_version == nullptr) return std::nullopt;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl_get_version(&info) != 0) return std::nullopt;
    return OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

std::string os_version_text() {
    const std::optional<std::string> output = run_ver();
    if (!output) return std::string(kOsVersionFallback);
    return os_version_line(*output);
}

}  // namespace veilmark::update_client
