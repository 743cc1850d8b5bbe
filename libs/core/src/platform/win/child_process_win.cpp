#include "veilmark/core/platform/child_process.hpp"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

namespace {

// How long an ended program may take to go.
constexpr DWORD kEndWait = 2000;
// How long the reads may go on after the program ended: what it wrote is in
// the pipes already, but a program it started may hold them open.
constexpr std::chrono::milliseconds kDrainGrace{500};
// A cancelled read ends at once; this many tries 20 ms apart cover a read
// that had not begun when the first cancel came.
constexpr int kCancelTries = 50;

DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Reads a pipe to its end on a thread of its own. The read can be cut short:
// a blocked read is cancelled, so that no wait on the stream is unbounded.
class PipeDrain {
public:
    explicit PipeDrain(UniqueHandle pipe) : shared_(std::make_shared<Shared>()) {
        shared_->pipe = std::move(pipe);
        // The thread holds the state too: one that cannot be stopped is left
        // to end on its own without touching freed memory.
        auto* held = new std::shared_ptr<Shared>(shared_);
        thread_.reset(CreateThread(nullptr, 0, &PipeDrain::read_all, held, 0, nullptr));
        if (!thread_) delete held;
    }
    ~PipeDrain() { finish(std::chrono::steady_clock::now()); }
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

    // Waits for the end of the stream until the deadline, then ends the
    // read; what was read so far.
    std::string finish(std::chrono::steady_clock::time_point deadline) {
        if (thread_ && WaitForSingleObject(thread_.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
            shared_->stop = true;
            for (int i = 0; i < kCancelTries; ++i) {
                CancelSynchronousIo(thread_.get());
                if (WaitForSingleObject(thread_.get(), 20) == WAIT_OBJECT_0) break;
            }
        }
        thread_.reset();
        std::lock_guard lock(shared_->mutex);
        return shared_->bytes;
    }

private:
    struct Shared {
        UniqueHandle pipe;
        std::mutex mutex;
        std::string bytes;
        std::atomic<bool> stop{false};
    };

    static DWORD WINAPI read_all(void* parameter) {
        const std::unique_ptr<std::shared_ptr<Shared>> held(static_cast<std::shared_ptr<Shared>*>(parameter));
        Shared& shared = **held;
        char buffer[4096];
        DWORD read = 0;
        while (!shared.stop && ReadFile(shared.pipe.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
            std::lock_guard lock(shared.mutex);
            shared.bytes.append(buffer, read);
        }
        return 0;
    }

    std::shared_ptr<Shared> shared_;
    UniqueHandle thread_;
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
    if (waited != WAIT_OBJECT_0) {
        // Past the limit, or the wait itself failed: the program is ended
        // either way, and the reads with it.
        const OsError wait_error = waited == WAIT_FAILED ? last_os_error() : OsError{};
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), kEndWait);
        const auto now = std::chrono::steady_clock::now();
        output.finish(now);
        error_output.finish(now);
        if (waited == WAIT_TIMEOUT) return std::unexpected(ChildRunFailure{ChildRunFailure::Kind::TimedOut, {}});
        return system_failure(wait_error);
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return system_failure(last_os_error());
    const auto until = std::chrono::steady_clock::now() + kDrainGrace;
    std::string standard_output = output.finish(until);
    std::string standard_error = error_output.finish(until);
    return ChildRun{exit_code, std::move(standard_output), std::move(standard_error)};
}

}  // namespace veilmark
