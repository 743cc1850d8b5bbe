#include "veilmark/core/platform/child_process.hpp"

#include <windows.h>

#include <thread>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

namespace {

// How long an ended program may take to go.
constexpr DWORD kEndWait = 5000;

// Reads a pipe to its end on a thread of its own.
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
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

    // Waits for the end of the stream (the program and its handles are gone).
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

std::unexpected<ChildRunFailure> system_failure(OsError error) {
    return std::unexpected(ChildRunFailure{ChildRunFailure::Kind::System, std::move(error)});
}

}  // namespace

std::expected<ChildRun, ChildRunFailure> run_capturing_output(const std::filesystem::path& program,
                                                              std::wstring command_line,
                                                              std::chrono::milliseconds limit) {
    auto out = make_pipe();
    if (!out) return system_failure(out.error());
    auto err = make_pipe();
    if (!err) return system_failure(err.error());

    // Only the two pipe ends reach the program, none of our other handles.
    HANDLE inherited[2] = {out->write.get(), err->write.get()};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::string attribute_storage(attribute_size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return system_failure(last_os_error());
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return system_failure(last_os_error());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = out->write.get();
    startup.StartupInfo.hStdError = err->write.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
        return system_failure(last_os_error());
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
        WaitForSingleObject(process.get(), kEndWait);
        return std::unexpected(ChildRunFailure{ChildRunFailure::Kind::TimedOut, {}});
    }
    if (waited != WAIT_OBJECT_0) return system_failure(last_os_error());
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return system_failure(last_os_error());
    return ChildRun{exit_code, output.take(), error_output.take()};
}

}  // namespace veilmark
