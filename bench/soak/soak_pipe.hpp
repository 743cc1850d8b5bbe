// Core's pipe with a bound on every wait: the open, each write and each
// read give up when their time is over (overlapped I/O, cancelled then), so
// that core not answering is a finding, never a hang of the soak.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace veilmark::soak {

class CorePipe {
public:
    // Opens the pipe, retrying while it is busy or not there yet.
    explicit CorePipe(std::chrono::milliseconds open_limit);
    ~CorePipe();
    CorePipe(const CorePipe&) = delete;
    CorePipe& operator=(const CorePipe&) = delete;

    bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
    bool send_line(const std::string& line, std::chrono::milliseconds limit);
    // The next line without its line feed; none when the pipe closed or the
    // time ran out.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

private:
    struct Transfer;  // an overlapped operation's buffer and event
    bool finish(Transfer& transfer, BOOL started, std::chrono::milliseconds limit, DWORD& done);

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<Transfer> transfer_;
    std::string pending_;
};

// One request as the settings program makes it: open, one line, one reply
// line, close; none when no reply came within `limit` (all of it).
std::optional<std::string> pipe_request(const std::string& line, std::chrono::milliseconds limit);

}  // namespace veilmark::soak
