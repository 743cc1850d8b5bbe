/*
 * Opens core's named pipe for overlapped I/O and puts a deadline on each write and read. send_line
 * and read_line share one Transfer, which holds the buffer and event and is reset before each
 * operation. Each passes it to finish(), which waits on the event and cancels the operation when
 * time runs out. read_line keeps any bytes past a line feed in pending_ for the next call.
 * pipe_request spends one deadline across the open, the send and the read.
 */
#include "soak_pipe.hpp"

#include <algorithm>
#include <cstring>

namespace veilmark::soak {

namespace {

constexpr wchar_t kCorePipe[] = L"\\\\.\\pipe\\veilmark";
using Clock = std::chrono::steady_clock;

DWORD remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to zero once the deadline has passed, so a late caller waits 0 ms instead of casting
    // a negative count into a huge DWORD.
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

}  // namespace

// Kept alive while the system may still write into it: a transfer that
// could not be cancelled in time is left behind rather than freed under
// the system's feet.
struct CorePipe::Transfer {
    OVERLAPPED overlapped{};
    char buffer[4096];
    // The event is manual-reset and starts unsignalled; only reset() clears it between operations.
    Transfer() { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Transfer() {
        if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
    }
    void reset() {
        HANDLE event = overlapped.hEvent;
        // The OVERLAPPED is zeroed but its event is kept and reset, so a signal left from the
        // previous operation cannot end the next wait early.
        std::memset(&overlapped, 0, sizeof overlapped);
        overlapped.hEvent = event;
        ResetEvent(event);
    }
};

CorePipe::CorePipe(std::chrono::milliseconds open_limit) : transfer_(std::make_unique<Transfer>()) {
    // Without an event no wait can be bounded, so the pipe stays unconnected.
    if (!transfer_->overlapped.hEvent) return;
    const auto deadline = Clock::now() + open_limit;
    for (;;) {
        pipe_ = CreateFileW(kCorePipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                            nullptr);
        // On failure with time left, a busy pipe waits up to 200 ms for a free instance, and any
        // other error retries after 20 ms.
        if (pipe_ != INVALID_HANDLE_VALUE || Clock::now() >= deadline) return;
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(kCorePipe, std::min<DWORD>(200, remaining_ms(deadline) + 1));
        else
            Sleep(20);
    }
}

CorePipe::~CorePipe() {
    if (connected()) CloseHandle(pipe_);
}

bool CorePipe::finish(Transfer& transfer, BOOL started, std::chrono::milliseconds limit, DWORD& done) {
    done = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        // A message longer than the buffer still hands over what fits.
        return GetLastError() == ERROR_MORE_DATA &&
               GetOverlappedResult(pipe_, &transfer.overlapped, &done, FALSE) == FALSE && done > 0;
    }
    // The wait is bounded by `limit`, and completion is read without blocking.
    if (WaitForSingleObject(transfer.overlapped.hEvent, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        if (GetOverlappedResult(pipe_, &transfer.overlapped, &done, FALSE)) return true;
        // A message longer than the 4096-byte buffer reports ERROR_MORE_DATA; the part received
        // still counts, and read_line picks up the rest on its next call.
        return GetLastError() == ERROR_MORE_DATA && done > 0;
    }
    // On timeout the operation is cancelled, then the code waits up to 5 s for the system to
    // finish with the buffer.
    CancelIoEx(pipe_, &transfer.overlapped);
    if (WaitForSingleObject(transfer.overlapped.hEvent, 5000) != WAIT_OBJECT_0) {
        // Not cancelled in time: the buffer stays with the system, and the
        // connection is given up.
        (void)transfer_.release();
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    return false;
}

bool CorePipe::send_line(const std::string& line, std::chrono::milliseconds limit) {
    if (!connected()) return false;
    const std::string bytes = line + "\n";
    // A line of more than 4096 bytes, counting its line feed, is refused rather than split.
    if (bytes.size() > sizeof transfer_->buffer) return false;
    Transfer& transfer = *transfer_;
    transfer.reset();
    std::memcpy(transfer.buffer, bytes.data(), bytes.size());
    DWORD done = 0;
    const BOOL started =
        WriteFile(pipe_, transfer.buffer, static_cast<DWORD>(bytes.size()), nullptr, &transfer.overlapped);
    // A write that moved fewer bytes than asked counts as a failure.
    return finish(transfer, started, limit, done) && done == bytes.size();
}

std::optional<std::string> CorePipe::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Example: with pending_ "ok\r\nx", this returns "ok" and keeps "x" for the next call.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!connected()) return std::nullopt;
        Transfer& transfer = *transfer_;
        transfer.reset();
        DWORD done = 0;
        const BOOL started = ReadFile(pipe_, transfer.buffer, sizeof transfer.buffer, nullptr, &transfer.overlapped);
        // A zero-byte completion ends the search with no line, the same as a timeout.
        if (!finish(transfer, started, std::chrono::milliseconds(remaining_ms(deadline)), done) || done == 0)
            return std::nullopt;
        pending_.append(transfer_->buffer, done);
    }
}

std::optional<std::string> pipe_request(const std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    CorePipe pipe(limit);
    // Each stage gets only what remains of the single deadline.
    if (!pipe.send_line(line, std::chrono::milliseconds(remaining_ms(deadline)))) return std::nullopt;
    return pipe.read_line(std::chrono::milliseconds(remaining_ms(deadline)));
}

}  // namespace veilmark::soak
