#include <windows.h>

#include "veilmark/core/recovery/recovery_liveness.hpp"
#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"

namespace veilmark {

namespace {

// The creation time of a running process; 0 when it cannot be read.
std::int64_t creation_time_ms(std::uint32_t pid) {
    const std::optional<ProcessTimes> times = process_times(pid);
    // A process that has ended but is still held open by someone is gone too.
    if (!times || times->exited) return 0;
    return times->started_ms;
}

}  // namespace

RecoveryProbes system_recovery_probes() {
    return RecoveryProbes{
        [](std::int64_t hwnd) { return IsWindow(window_from_handle_value(hwnd)) != FALSE; },
        [](std::int64_t hwnd) { return window_process_id(window_from_handle_value(hwnd)); },
        [](std::int64_t hwnd) { return IsWindowVisible(window_from_handle_value(hwnd)) != FALSE; },
        [](std::int64_t hwnd) { return window_title(window_from_handle_value(hwnd)); },
        [](std::uint32_t pid) { return process_name(pid); },
        creation_time_ms,
    };
}

}  // namespace veilmark
