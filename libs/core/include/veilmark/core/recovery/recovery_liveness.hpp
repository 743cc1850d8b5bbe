// Whether a recovery file found at start-up still speaks for the running
// system. Its boot time normally decides; but a file whose boot time no
// longer matches (the clock was moved, or the system slept across an
// adjustment) must not be thrown away while a window it records is still
// hidden or a process it records is still frozen, throttled or muted: such a
// record still checks out, so the file is not stale. After a restart, window
// handles and process ids are handed out again, so for such a file a window
// record proves something only when the window still carries the recorded
// title and its process is older than the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "veilmark/common/recovery_types.hpp"

namespace veilmark {

// Largest difference between the file's boot time and the current one that
// still counts as the same boot.
inline constexpr std::int64_t kBootTimeToleranceMs = 5000;

// How the running system answers for windows and processes.
struct RecoveryProbes {
    // Whether the handle names an existing window (IsWindow).
    std::function<bool(std::int64_t hwnd)> window_exists;
    // The id of the process owning the window; 0 when unknown.
    std::function<std::uint32_t(std::int64_t hwnd)> window_process_id;
    std::function<bool(std::int64_t hwnd)> window_visible;
    // The window's title as the hide engine records it (the untitled text
    // when it has none).
    std::function<std::string(std::int64_t hwnd)> window_title;
    // The image file name of the process; empty when unknown.
    std::function<std::string(std::uint32_t pid)> process_name;
    // Creation time in ms since 1970; 0 when the process is gone or cannot
    // be opened.
    std::function<std::int64_t(std::uint32_t pid)> process_created_at;
};

// The probes of the running Windows system (IsWindow and
// GetWindowThreadProcessId; OpenProcess and GetProcessTimes). Elsewhere
// every probe finds nothing.
RecoveryProbes system_recovery_probes();

// Schema 1 and a boot time within the tolerance of the current one.
bool recovery_boot_matches(const Snapshot& snapshot, std::int64_t current_boot_time_ms);

// The handle still names the recorded window, shown or not: the window
// exists; when the record has a pid, the window belongs to it and, when both
// names are known, the process name matches ignoring ASCII case.
bool target_names_window(const Target& target, const RecoveryProbes& probes);

// The window record still names the window that was hidden: it names its
// window, and the window is invisible or the record's restore mode is skip.
bool target_checks_out(const Target& target, const RecoveryProbes& probes);

// The process still is the recorded one: its creation time reads the same now.
// A record without a creation time (0) is not proof of anything here.
bool recorded_process_alive(std::uint32_t pid, std::int64_t created_at, const RecoveryProbes& probes);

// The record proves that its window, shown or not, is the one the program
// sent away: restore mode other than skip, a pid, a handle that names its
// window, the recorded title, and a process that started no later than the
// file was last written (`file_written_ms`, ms since 1970).
bool target_proves_identity(const Target& target, const RecoveryProbes& probes, std::int64_t file_written_ms);

// The record proves its identity and its window is still invisible.
bool target_proves_live(const Target& target, const RecoveryProbes& probes, std::int64_t file_written_ms);

// Some record still checks out with positive proof: a window hidden by the
// program (restore mode other than skip, with a pid) that checks out, still
// has the recorded title and whose process started no later than the file
// was last written (`file_written_ms`, ms since 1970); or a frozen, muted or
// throttled process whose recorded creation time matches.
bool recovery_still_live(const Snapshot& snapshot, const RecoveryProbes& probes, std::int64_t file_written_ms);

// Whether start-up should take the file over: schema 1 and either the same
// boot or, when the boot time does not match, records that are still live.
// Otherwise the file is stale and is deleted.
bool should_adopt_recovery(const Snapshot& snapshot, std::int64_t current_boot_time_ms,
                           const RecoveryProbes& probes, std::int64_t file_written_ms);

}  // namespace veilmark
