/*
 * Decides whether a recovery snapshot left by an earlier run still applies, using RecoveryProbes
 * for every query into live windows and processes. A snapshot is adopted when its schema matches
 * and either its boot time is within tolerance of the current one, or some recorded window or
 * process is shown to be the same one that was recorded. Window checks stack: the handle must name
 * the recorded process, then title and process age prove identity, then staying invisible proves
 * the hide is still in force.
 */
#include "veilmark/core/recovery/recovery_liveness.hpp"

#include <algorithm>

#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/platform/text_compare.hpp"

namespace veilmark {

bool recovery_boot_matches(const Snapshot& snapshot, std::int64_t current_boot_time_ms) {
    if (snapshot.schema != kRecoverySchema) return false;
    // Compare without overflow: both values may be anywhere in 64 bits.
    const std::int64_t a = snapshot.boot_time_ms;
    const std::int64_t b = current_boot_time_ms;
    // Subtracting the smaller from the larger in unsigned 64 bits gives the distance: a = -5, b =
    // 3 becomes 3 - (-5) with wrap-around, which is 8.
    const std::uint64_t difference = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                            : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return difference <= static_cast<std::uint64_t>(kBootTimeToleranceMs);
}

bool target_names_window(const Target& target, const RecoveryProbes& probes) {
    if (!probes.window_exists(target.hwnd)) return false;
    if (target.pid != 0) {
        if (probes.window_process_id(target.hwnd) != target.pid) return false;
        if (!target.process.empty()) {
            const std::string name = probes.process_name(target.pid);
            // An empty name from the probe, as when the name cannot be read, is not counted
            // against the window.
            if (!name.empty() && !equals_ignore_ascii_case(name, target.process)) return false;
        }
    }
    return true;
}

bool target_checks_out(const Target& target, const RecoveryProbes& probes) {
    return target_names_window(target, probes) &&
           (target.restore == RestoreMode::Skip || !probes.window_visible(target.hwnd));
}

bool recorded_process_alive(std::uint32_t pid, std::int64_t created_at, const RecoveryProbes& probes) {
    // Equal creation times tell the recorded process apart from a later one that reuses its pid.
    return pid != 0 && created_at != 0 && probes.process_created_at(pid) == created_at;
}

// A reused handle and process id after a restart can pass target_names_window;
// the title and the age of the process tell such a stranger apart.
bool target_proves_identity(const Target& t, const RecoveryProbes& probes, std::int64_t file_written_ms) {
    if (t.restore == RestoreMode::Skip || t.pid == 0) return false;
    if (!target_names_window(t, probes)) return false;
    if (probes.window_title(t.hwnd) != t.title) return false;
    const std::int64_t started = probes.process_created_at(t.pid);
    // A process started after the file was written cannot be the one recorded; 0 means its age
    // could not be read.
    return started != 0 && started <= file_written_ms;
}

bool target_proves_live(const Target& t, const RecoveryProbes& probes, std::int64_t file_written_ms) {
    return target_proves_identity(t, probes, file_written_ms) && !probes.window_visible(t.hwnd);
}

bool recovery_still_live(const Snapshot& snapshot, const RecoveryProbes& probes, std::int64_t file_written_ms) {
    const bool window_live = std::ranges::any_of(
        snapshot.hidden, [&](const Target& t) { return target_proves_live(t, probes, file_written_ms); });
    if (window_live) return true;
    auto process_live = [&](const auto& record) { return recorded_process_alive(record.pid, record.created_at, probes); };
    return std::ranges::any_of(snapshot.frozen, process_live) || std::ranges::any_of(snapshot.muted, process_live) ||
           std::ranges::any_of(snapshot.efficiency, process_live);
}

bool should_adopt_recovery(const Snapshot& snapshot, std::int64_t current_boot_time_ms,
                           const RecoveryProbes& probes, std::int64_t file_written_ms) {
    if (snapshot.schema != kRecoverySchema) return false;
    return recovery_boot_matches(snapshot, current_boot_time_ms) ||
           recovery_still_live(snapshot, probes, file_written_ms);
}

}  // namespace veilmark
