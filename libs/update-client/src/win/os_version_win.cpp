// The running system's version: RtlGetVersion for the numbers, the command
// interpreter's "ver" for the version line.
#include <windows.h>

#include <chrono>
#include <string>

#include "veilmark/core/platform/win32.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/os_version_line.hpp"

namespace veilmark::update_client {

namespace {

// How long the interpreter may take to print its version line.
constexpr std::chrono::milliseconds kVerLimit{std::chrono::seconds(5)};
constexpr DWORD kPollInterval = 20;

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

std::wstring system_cmd_path() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    std::wstring path(folder, length);
    if (!path.ends_with(L'\\')) path += L'\\';
    return path + L"cmd.exe";
}

// Appends whatever the pipe holds now, without waiting; false once it is closed.
bool read_available(HANDLE pipe, std::string& out) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // closed
        if (available == 0) return true;
        char buffer[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &read, nullptr)) return false;
        out.append(buffer, read);
    }
}

std::optional<std::string> run_ver() {
    const std::wstring cmd = system_cmd_path();
    if (cmd.empty()) return std::nullopt;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
    UniqueHandle output_read(read_end), output_write(write_end);
    if (!SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    // Standard error is not read: it goes nowhere.
    UniqueHandle nowhere(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nowhere) return std::nullopt;

    HANDLE inherited[2] = {output_write.get(), nowhere.get()};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::string attribute_storage(attribute_size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return std::nullopt;
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return std::nullopt;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = output_write.get();
    startup.StartupInfo.hStdError = nowhere.get();
    startup.lpAttributeList = attributes;
    std::wstring line = L"\"" + cmd + L"\" /c ver";
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
        return std::nullopt;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // Our copy of the write end must go, or the pipe never reports its end.
    output_write.reset();
    nowhere.reset();

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + kVerLimit;
    for (;;) {
        read_available(output_read.get(), output);
        const DWORD waited = WaitForSingleObject(process.get(), kPollInterval);
        if (waited == WAIT_OBJECT_0) {
            read_available(output_read.get(), output);
            return output;
        }
        if (waited != WAIT_TIMEOUT || std::chrono::steady_clock::now() >= deadline) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 1000);
            return std::nullopt;
        }
    }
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
