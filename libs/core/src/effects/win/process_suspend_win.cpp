// The native suspend calls and the outside suspend tool.
#include "veilmark/core/effects/process_suspend.hpp"

#include <windows.h>

#include <thread>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

namespace {

using NtProcessCall = LONG(NTAPI*)(HANDLE process);

NtProcessCall ntdll_proc_address(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return nullptr;
    return reinterpret_cast<NtProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

NtProcessCall resolve_nt_suspend_process() {
    static const NtProcessCall call = ntdll_proc_address("NtSuspendProcess");
    return call;
}

NtProcessCall resolve_nt_resume_process() {
    static const NtProcessCall call = ntdll_proc_address("NtResumeProcess");
    return call;
}

std::expected<void, EffectError> nt_suspend_resume(std::uint32_t pid, NtProcessCall call, const char* name) {
    if (!call) return std::unexpected(EffectError::ntdll_missing(name));
    auto process = open_process(PROCESS_SUSPEND_RESUME, pid);
    if (!process) return std::unexpected(EffectError::open_process(process.error().text()));
    const LONG status = call(process->get());
    if (status < 0) return std::unexpected(EffectError::nt_status(name, static_cast<std::int32_t>(status)));
    return {};
}

// Reads a pipe to its end on a thread of its own, so that a tool filling
// one stream while we wait on the other never blocks.
class PipeDrain {
public:
    explicit PipeDrain(UniqueHandle pipe)
        : pipe_(std::move(pipe)), thread_([this] {
              char buffer[4096];
              DWORD read = 0;
              while (ReadFile(pipe_.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes_.append(buffer, read);
          }) {}
    ~PipeDrain() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the end of the stream (the tool and its handles are gone).
    std::string take() {
        if (thread_.joinable()) thread_.join();
        return std::move(bytes_);
    }

private:
    UniqueHandle pipe_;
    std::string bytes_;
    std::thread thread_;
};

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;  // inheritable, for the child
};

std::expected<Pipe, OsError> make_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return std::unexpected(last_os_error());
    Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
    if (!SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_os_error());
    return pipe;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // A Windows path cannot hold a double quote, so quoting it is enough;
    // the other arguments are fixed words and process ids.
    std::wstring line = L"\"" + program.wstring() + L"\" -accepteula -nobanner";
    for (const std::string& argument : arguments) line += L" " + string_to_wide(argument);
    return line;
}

EffectError start_failure(const OsError& error) { return EffectError::pssuspend_failed("无法启动进程: " + error.text()); }

}  // namespace

bool pssuspend_present(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW((folder / kPssuspendFileName).wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::expected<void, EffectError> run_pssuspend(const std::filesystem::path& folder,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit) {
    if (!pssuspend_present(folder)) return std::unexpected(EffectError::pssuspend_missing());
    const std::filesystem::path program = std::filesystem::absolute(folder / kPssuspendFileName);

    auto out = make_pipe();
    if (!out) return std::unexpected(start_failure(out.error()));
    auto err = make_pipe();
    if (!err) return std::unexpected(start_failure(err.error()));

    // Only the two pipe ends reach the tool, none of our other handles.
    HANDLE inherited[2] = {out->write.get(), err->write.get()};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::string attribute_storage(attribute_size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        return std::unexpected(start_failure(last_os_error()));
    }
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return std::unexpected(start_failure(last_os_error()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = out->write.get();
    startup.StartupInfo.hStdError = err->write.get();
    startup.lpAttributeList = attributes;
    std::wstring line = command_line(program, arguments);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
        return std::unexpected(start_failure(last_os_error()));
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // Our copies of the write ends must go, or the reads never see the end.
    out->write.reset();
    err->write.reset();
    PipeDrain output(std::move(out->read));
    PipeDrain error_output(std::move(err->read));

    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count()));
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
        return std::unexpected(EffectError::pssuspend_timed_out(limit));
    }
    if (waited != WAIT_OBJECT_0) return std::unexpected(start_failure(last_os_error()));
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return std::unexpected(start_failure(last_os_error()));
    const std::string stdout_bytes = output.take();
    const std::string stderr_bytes = error_output.take();
    if (exit_code == 0) return {};
    return std::unexpected(pssuspend_exit_error(static_cast<std::int32_t>(exit_code), decode_console_output(stdout_bytes),
                                                decode_console_output(stderr_bytes)));
}

std::expected<void, EffectError> nt_suspend_process(std::uint32_t pid) {
    return nt_suspend_resume(pid, resolve_nt_suspend_process(), "NtSuspendProcess");
}

std::expected<void, EffectError> nt_resume_process(std::uint32_t pid) {
    return nt_suspend_resume(pid, resolve_nt_resume_process(), "NtResumeProcess");
}

}  // namespace veilmark
