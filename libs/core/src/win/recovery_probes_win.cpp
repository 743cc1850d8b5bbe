/*
 * Supplies RecoveryProbes backed by live Win32 calls: whether a window exists, its owning process
 * and its visibility, each window given as a 64-bit handle value, plus a process's name and
 * creation time.
 */
#include <windows.h>

#include "veilmark/core/recovery_liveness.hpp"
#include "veilmark/core/system_processes.hpp"
#include "veilmark/core/win32.hpp"
#include "veilmark/core/window_enumeration.hpp"

namespace veilmark {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

// Returns the creation time of a live process in Unix milliseconds. It returns 0 for pid 0, for a
// process that cannot be opened or queried, and for one that has exited.
std::int64_t creation_time_ms(std::uint32_t pid) {
    if (pid == 0) return 0;
    auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process) return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process->get(), &created, &exited, &kernel, &user)) return 0;
    // A process that has ended but is still held open by someone is gone too.
    if (exited.dwHighDateTime != 0 || exited.dwLowDateTime != 0) return 0;
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                                 created.dwLowDateTime);
    // Removing the 1601-to-1970 offset and dividing the 100 ns ticks by 10000 gives milliseconds;
    // ticks of kFileTimeUnixEpoch + 25000 give 2 ms.
    return (ticks - kFileTimeUnixEpoch) / 10000;
}

}  // namespace

RecoveryProbes system_recovery_probes() {
    return RecoveryProbes{
        [](std::int64_t hwnd) { return IsWindow(window_from_handle_value(hwnd)) != FALSE; },
        [](std::int64_t hwnd) { return window_process_id(window_from_handle_value(hwnd)); },
        [](std::int64_t hwnd) { return IsWindowVisible(window_from_handle_value(hwnd)) != FALSE; },
        [](std::uint32_t pid) { return process_name(pid); },
        creation_time_ms,
    };
}

}  // namespace veilmark
