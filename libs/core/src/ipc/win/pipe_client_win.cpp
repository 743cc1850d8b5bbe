/*
 * Client side of the named pipe on Windows. open_pipe connects to an existing pipe name in
 * overlapped mode and wraps it in HandleStream, which gives reads a time limit and can report
 * facts about the server process. system_pipe_transport bundles opening, sleeping, the busy check,
 * waiting for a free instance and the clock. The busy check treats only ERROR_PIPE_BUSY as worth
 * retrying.
 */
#include <algorithm>
#include <thread>

#include "pipe_server_facts_win.hpp"
#include "veilmark/core/ipc/pipe_client_transport.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {
namespace {

// An overlapped pipe handle used one operation at a time, so that a read can
// be given up after its limit.
class HandleStream final : public PipeStream {
public:
    HandleStream(UniqueHandle pipe, UniqueHandle done) : pipe_(std::move(pipe)), done_(std::move(done)) {}

    // ERROR_MORE_DATA from ReadFile means bytes are already in the buffer, so the wait is skipped
    // and GetOverlappedResult reports the count. On a timeout the read is cancelled and then
    // waited for, because the OVERLAPPED and the buffer must outlive the system's use of them. A
    // timeout is reported as the WAIT_TIMEOUT error.
    std::expected<std::size_t, OsError> read(std::span<char> buffer, std::chrono::milliseconds limit) override {
        OVERLAPPED operation = fresh_operation();
        DWORD got = 0;
        if (!ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &operation)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING && code != ERROR_MORE_DATA) return read_failure(code, 0);
            const DWORD waited =
                code == ERROR_MORE_DATA ? WAIT_OBJECT_0 : WaitForSingleObject(done_.get(), wait_millis(limit));
            if (waited != WAIT_OBJECT_0) {
                CancelIoEx(pipe_.get(), &operation);
                GetOverlappedResult(pipe_.get(), &operation, &got, TRUE);
                return std::unexpected(os_error(waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError()));
            }
        }
        if (!GetOverlappedResult(pipe_.get(), &operation, &got, TRUE)) return read_failure(GetLastError(), got);
        return got;
    }

    // Waits for the write with no time limit, and may report fewer bytes than were given.
    std::expected<std::size_t, OsError> write(std::string_view bytes) override {
        OVERLAPPED operation = fresh_operation();
        DWORD put = 0;
        if (!WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &operation) &&
            GetLastError() != ERROR_IO_PENDING) {
            return std::unexpected(last_os_error());
        }
        if (!GetOverlappedResult(pipe_.get(), &operation, &put, TRUE)) return std::unexpected(last_os_error());
        return put;
    }

    PipeServerFacts server_facts(std::span<const std::filesystem::path> programs) override {
        return read_pipe_server_facts(pipe_.get(), programs);
    }

private:
    // The event is manual-reset, so it is cleared before each operation; otherwise a stale signal
    // would end the next wait early.
    OVERLAPPED fresh_operation() {
        ResetEvent(done_.get());
        OVERLAPPED operation{};
        operation.hEvent = done_.get();
        return operation;
    }

    // Keeps the wait finite: zero or a negative limit polls, and a huge limit becomes INFINITE -
    // 1, so the wait is never endless. 2500 ms gives 2500.
    static DWORD wait_millis(std::chrono::milliseconds limit) {
        if (limit.count() <= 0) return 0;
        if (limit.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
        return static_cast<DWORD>(limit.count());
    }

    static std::expected<std::size_t, OsError> read_failure(DWORD code, DWORD got) {
        // The server closing or cutting the connection is the end of input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return 0;
        // A message longer than the buffer: the rest comes with the next read.
        if (code == ERROR_MORE_DATA) return got;
        return std::unexpected(os_error(code));
    }

    UniqueHandle pipe_;
    UniqueHandle done_;
};

std::expected<std::unique_ptr<PipeStream>, OsError> open_pipe(const std::string& path) {
    const std::wstring name = string_to_wide(path);
    // Identification only: whoever serves the name may learn who the client
    // is but cannot act as it.
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    UniqueHandle owned(pipe);
    // Manual-reset and unsignalled. If it cannot be made, owned closes the pipe on return.
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return std::unexpected(last_os_error());
    return std::make_unique<HandleStream>(std::move(owned), std::move(done));
}

void wait_for_instance(const std::string& path, std::chrono::milliseconds limit) {
    // 0 would mean the pipe's own default time-out.
    const DWORD millis = static_cast<DWORD>(std::clamp<long long>(limit.count(), 1, 60'000));
    // The result of the wait is not used here.
    WaitNamedPipeW(string_to_wide(path).c_str(), millis);
}

}  // namespace

PipeClientTransport system_pipe_transport() {
    return PipeClientTransport{
        open_pipe,
        [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); },
        [](const OsError& error) { return error.code == ERROR_PIPE_BUSY; },
        wait_for_instance,
        [] { return std::chrono::steady_clock::now(); },
    };
}

}  // namespace veilmark
