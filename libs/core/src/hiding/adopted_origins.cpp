#include "veilmark/core/hiding/adopted_origins.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veilmark {
namespace {

std::vector<std::uint32_t> pids_of(std::span<const ProcRecord> records) {
    std::vector<std::uint32_t> pids;
    for (const ProcRecord& record : records)
        if (record.pid != 0) pids.push_back(record.pid);
    return pids;
}

ScopeOrigins origins_of(std::span<const ProcRecord> records, std::span<const std::uint32_t> window_pids,
                        std::string_view scope, const ProcessSnapshot& snapshot, const ProcessStartTime& start_time) {
    const std::vector<std::uint32_t> record_pids = pids_of(records);
    return scope_origins(window_pids, scope, snapshot, record_pids, start_time);
}

}  // namespace

void rebuild_scope_origins(HiddenState& state, const Setting& setting, ProcessQueries& processes) {
    state.frozen_origins.clear();
    state.efficiency_origins.clear();
    if (state.frozen.empty() && state.efficiency.empty()) return;

    std::vector<std::uint32_t> window_pids;
    for (const Target& record : state.hidden)
        if (record.pid != 0) window_pids.push_back(record.pid);
    std::ranges::sort(window_pids);
    window_pids.erase(std::unique(window_pids.begin(), window_pids.end()), window_pids.end());

    const ProcessSnapshot snapshot = processes.snapshot();
    const ProcessStartTime start_time = processes.scope_system().start_time;
    state.frozen_origins = origins_of(state.frozen, window_pids, setting.power_scope, snapshot, start_time);
    state.efficiency_origins =
        origins_of(state.efficiency, window_pids, setting.efficiency_scope, snapshot, start_time);
}

}  // namespace veilmark
