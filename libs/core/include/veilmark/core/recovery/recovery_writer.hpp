// Keeping recovery.json in step with what the agent holds hidden or applied,
// so that a start after a crash, before the next reboot, can take it over.
// All writes happen on the agent's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/targets/process_scope.hpp"
#include "veilmark/core/toast/toast_queue.hpp"

namespace veilmark {

// The agent's records as the file mirrors them.
struct RecoveryLists {
    std::span<const Target> hidden;
    std::span<const ProcRecord> frozen;
    std::span<const MuteRecord> muted;
    std::span<const ProcRecord> efficiency;
    bool enhanced = false;
    // Which processes brought each frozen or throttled one in; none when
    // the writer does not know (the file then leaves them out).
    const ScopeOrigins* frozen_origins = nullptr;
    const ScopeOrigins* efficiency_origins = nullptr;
    // Windows with commands of core still on their way.
    std::span<const WindowOnItsWay> on_their_way = {};

    // Nothing hidden, no effect applied (the flag alone keeps no file), and
    // no window hidden or shown only between two commands of core still on
    // their way (a start after a crash must know that such a window comes
    // back, or goes, by itself).
    bool empty() const {
        return hidden.empty() && frozen.empty() && muted.empty() && efficiency.empty() &&
               std::ranges::none_of(on_their_way, [](const WindowOnItsWay& w) { return w.changes >= 2; });
    }
};

// Milliseconds since the system started (GetTickCount64 on Windows).
std::uint64_t system_uptime_ms();

// The boot instant: `now` in whole milliseconds since 1970 (0 before 1970)
// minus the uptime.
std::int64_t boot_time_ms_at(std::chrono::system_clock::time_point now, std::uint64_t uptime_ms);
// The running system's boot instant in milliseconds since 1970. Two calls
// between the same two reboots differ only by clock adjustments and rounding.
std::int64_t current_boot_time_ms();

// The Snapshot that the file holds for these lists at this boot time.
Snapshot recovery_snapshot(const RecoveryLists& lists, std::int64_t boot_time_ms);

// Deletes the file; a failure other than a missing file is logged as a warning.
void delete_recovery_file(const std::filesystem::path& path);

// Writes recovery.json (through "recovery.json.tmp" and a rename) or deletes
// it when nothing is held. Remembers, for the run, whether the user was
// already told that the file cannot be written.
class RecoveryWriter {
public:
    explicit RecoveryWriter(std::filesystem::path path) : path_(std::move(path)) {}

    // Writes or deletes the file. A failure is logged; the first one of the
    // run also queues a notification on `notifier`. Returns whether the file
    // now mirrors the lists.
    bool write_recovery(const RecoveryLists& lists, const Notifier& notifier);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool failure_notified_ = false;
};

}  // namespace veilmark
