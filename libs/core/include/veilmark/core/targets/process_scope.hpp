// Which processes a freeze or efficiency mode reaches: the processes behind
// the hidden windows, widened by the configured scope and filtered by the
// whitelist and the agent's own process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark {

// What the scope needs from the running system.
struct ProcessScopeSystem {
    // Full image path of a process, empty when it cannot be read.
    std::function<std::string(std::uint32_t)> image_path;
    // When a process started, none when it cannot be read: keeps a process
    // that merely inherited a reused parent id out of a tree.
    ProcessStartTime start_time;
    // The agent's own process id, never part of the result.
    std::uint32_t own_pid = 0;
};

// The widening alone. "tree": the processes and all their descendants,
// ascending (a process that started before its supposed parent is not its
// descendant). "image": every process with the executable name of one of
// them (ASCII case ignored) and the processes themselves, ascending, no
// zeros. Anything else ("self"): the ids as given, order, repeats and zeros
// kept. The scope word is compared as it is (callers normalise it).
std::vector<std::uint32_t> expand_process_scope(std::span<const std::uint32_t> pids,
                                                std::string_view scope,
                                                const ProcessSnapshot& snapshot,
                                                const ProcessStartTime& start_time = {});

// For each process, the processes whose widening brought it in.
using ScopeOrigins = std::map<std::uint32_t, std::vector<std::uint32_t>>;

// Which of `pids` (non-zero, each once) reaches each process of `resolved`
// by its own widening; a process of `resolved` that none reaches is missing.
ScopeOrigins scope_origins(std::span<const std::uint32_t> pids, std::string_view scope,
                           const ProcessSnapshot& snapshot, std::span<const std::uint32_t> resolved,
                           const ProcessStartTime& start_time = {});

// expand_process_scope, then every process the whitelist exempts from freezing, and
// the agent's own process, is dropped. Image paths are read only when a
// path-based rule exempts from freezing.
std::vector<std::uint32_t> resolve_process_scope(std::span<const std::uint32_t> pids,
                                                 std::string_view scope,
                                                 const ProcessSnapshot& snapshot,
                                                 std::span<const WhitelistRule> whitelist,
                                                 const ProcessScopeSystem& system);

#ifdef _WIN32
// The same against this machine and this process.
std::vector<std::uint32_t> resolve_process_scope(std::span<const std::uint32_t> pids,
                                                 std::string_view scope,
                                                 const ProcessSnapshot& snapshot,
                                                 std::span<const WhitelistRule> whitelist);
#endif

}  // namespace veilmark
