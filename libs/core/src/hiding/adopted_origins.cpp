/*
 * Keeps, for each frozen process and each process in efficiency mode, the list of processes that
 * brought it into scope. take_recorded_origins loads these lists from a saved snapshot and keeps
 * only entries whose pid is still held in the matching list. rebuild_scope_origins fills in held
 * processes that still have no entry. It recomputes scope_origins from the pids of hidden windows,
 * using a fresh process snapshot.
 */
#include "veilmark/core/hiding/adopted_origins.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veilmark {
namespace {

// The records that have no entry in `origins` yet.
std::vector<std::uint32_t> pids_without_origins(std::span<const ProcRecord> records, const ScopeOrigins& origins) {
    std::vector<std::uint32_t> pids;
    // Pid 0 is skipped, so it never counts as missing and never causes a rebuild on its own.
    for (const ProcRecord& record : records)
        if (record.pid != 0 && !origins.contains(record.pid)) pids.push_back(record.pid);
    return pids;
}

ScopeOrigins recorded_for(std::span<const OriginRecord> recorded, std::span<const ProcRecord> records) {
    ScopeOrigins origins;
    for (const OriginRecord& entry : recorded) {
        // Entries with pid 0, or for a pid no longer in the held list, are dropped. A later entry
        // for the same pid overwrites an earlier one.
        if (entry.pid != 0 && holds_pid(records, entry.pid)) origins[entry.pid] = entry.origins;
    }
    return origins;
}

}  // namespace

void take_recorded_origins(HiddenState& state, const Snapshot& file) {
    state.frozen_origins = recorded_for(file.frozen_origins, state.frozen);
    state.efficiency_origins = recorded_for(file.efficiency_origins, state.efficiency);
}

void rebuild_scope_origins(HiddenState& state, const Setting& setting, ProcessQueries& processes) {
    const std::vector<std::uint32_t> frozen = pids_without_origins(state.frozen, state.frozen_origins);
    const std::vector<std::uint32_t> efficiency = pids_without_origins(state.efficiency, state.efficiency_origins);
    // Returns before taking a process snapshot when every held process already has origins.
    if (frozen.empty() && efficiency.empty()) return;

    std::vector<std::uint32_t> window_pids;
    for (const Target& record : state.hidden)
        if (record.pid != 0) window_pids.push_back(record.pid);
    // Sort then unique removes repeats from processes with several hidden windows, e.g. {7,3,7}
    // becomes {3,7}.
    std::ranges::sort(window_pids);
    window_pids.erase(std::unique(window_pids.begin(), window_pids.end()), window_pids.end());

    const ProcessSnapshot snapshot = processes.snapshot();
    const ProcessStartTime start_time = processes.scope_system().start_time;
    // Only the pids lacking origins go in as the scope's ids: the power scope for freezes, the
    // efficiency scope for efficiency mode.
    state.frozen_origins.merge(scope_origins(window_pids, setting.power_scope, snapshot, frozen, start_time));
    state.efficiency_origins.merge(
        scope_origins(window_pids, setting.efficiency_scope, snapshot, efficiency, start_time));
}

}  // namespace veilmark
