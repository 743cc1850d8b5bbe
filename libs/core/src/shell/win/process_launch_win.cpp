#include "veilmark/core/shell/process_launch.hpp"

#include <vector>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/command_line.hpp"

namespace veilmark {
namespace {

std::wstring wide_command_line(const std::filesystem::path& program, std::span<const std::string> arguments) {
    const std::u16string units = program.u16string();
    return string_to_wide(command_line(utf16_to_utf8(units), arguments));
}

OsError last_error() { return last_os_error(); }

}  // namespace

std::optional<std::filesystem::path> system_program_path(std::wstring_view file_name) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return std::nullopt;
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    return std::filesystem::path(folder) / std::filesystem::path(std::wstring(file_name));
}

std::optional<std::wstring> own_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

std::expected<DWORD, OsError> run_hidden_and_wait(const std::filesystem::path& program,
                                                  std::span<const std::string> arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_device) return std::unexpected(last_error());

    // Only the null device is handed down, whatever else is inheritable.
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    HANDLE inherited = null_device.get();
    const bool have_list = list_size != 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                           UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                                     sizeof(inherited), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = have_list ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    if (have_list) startup.lpAttributeList = attributes;

    std::wstring line = wide_command_line(program, arguments);
    const std::wstring application = program.wstring();
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NO_WINDOW | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    const OsError start_error = started ? OsError{} : last_error();
    if (have_list) DeleteProcThreadAttributeList(attributes);
    if (!started) return std::unexpected(start_error);

    UniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return std::unexpected(last_error());
    return exit_code;
}

std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                            std::span<const std::string> arguments) {
    std::wstring line = wide_command_line(program, arguments);
    const std::wstring application = program.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return std::unexpected(last_error());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

}  // namespace veilmark
