/*
 * Widens a set of chosen process ids by a named scope, filters the result, and records which
 * chosen id each result came from. The scope "tree" follows the parent links through
 * expand_process_tree. The scope "image" adds every process whose image name matches one of the
 * chosen ones, ignoring ASCII case. Any other scope keeps the ids as given. resolve_process_scope
 * then removes ids that match the freeze whitelist and drops the process's own id.
 */
#include "veilmark/core/targets/process_scope.hpp"

#include <algorithm>
#include <unordered_set>

#include "veilmark/common/config_words.hpp"
#include "veilmark/core/targets/whitelist.hpp"

namespace veilmark {
namespace {

std::vector<std::uint32_t> same_image_processes(std::span<const std::uint32_t> pids,
                                                const ProcessSnapshot& snapshot) {
    std::unordered_set<std::string> images;
    for (const std::uint32_t pid : pids)
        if (const auto it = snapshot.names.find(pid); it != snapshot.names.end())
            images.insert(ascii_lower(it->second));

    std::vector<std::uint32_t> result;
    // A pid missing from the snapshot adds no name, but it stays in the result through the insert
    // below.
    if (!images.empty())
        for (const auto& [pid, name] : snapshot.names)
            if (images.contains(ascii_lower(name))) result.push_back(pid);
    result.insert(result.end(), pids.begin(), pids.end());
    // Pid 0 is removed, then sort and unique leave each id once in ascending order; for example
    // {7, 3, 7, 0} becomes {3, 7}.
    std::erase(result, 0u);
    std::ranges::sort(result);
    const auto [first, last] = std::ranges::unique(result);
    result.erase(first, last);
    return result;
}

}  // namespace

std::vector<std::uint32_t> expand_process_scope(std::span<const std::uint32_t> pids,
                                                std::string_view scope,
                                                const ProcessSnapshot& snapshot,
                                                const ProcessStartTime& start_time) {
    if (scope == "tree") return expand_process_tree(pids, snapshot.parents, start_time);
    if (scope == "image") return same_image_processes(pids, snapshot);
    // An unknown scope keeps the input unchanged, zeros and duplicates included.
    return {pids.begin(), pids.end()};
}

ScopeOrigins scope_origins(std::span<const std::uint32_t> pids, std::string_view scope,
                           const ProcessSnapshot& snapshot, std::span<const std::uint32_t> resolved,
                           const ProcessStartTime& start_time) {
    const std::unordered_set<std::uint32_t> wanted(resolved.begin(), resolved.end());
    ScopeOrigins origins;
    std::unordered_set<std::uint32_t> seen;
    // Each distinct nonzero origin is widened on its own, so a result reachable from two origins
    // lists both. For example, origins 10 and 20 sharing an image both map pid 30 to {10, 20}.
    // Results outside resolved are skipped.
    for (const std::uint32_t origin : pids) {
        if (origin == 0 || !seen.insert(origin).second) continue;
        const std::uint32_t one[] = {origin};
        for (const std::uint32_t pid : expand_process_scope(one, scope, snapshot, start_time)) {
            if (!wanted.contains(pid)) continue;
            std::vector<std::uint32_t>& list = origins[pid];
            if (std::ranges::find(list, origin) == list.end()) list.push_back(origin);
        }
    }
    return origins;
}

std::vector<std::uint32_t> resolve_process_scope(std::span<const std::uint32_t> pids,
                                                 std::string_view scope,
                                                 const ProcessSnapshot& snapshot,
                                                 std::span<const WhitelistRule> whitelist,
                                                 const ProcessScopeSystem& system) {
    std::vector<std::uint32_t> result = expand_process_scope(pids, scope, snapshot, system.start_time);

    // Image paths are only read when some rule needs them and a reader is set. Otherwise every
    // rule sees an empty path.
    const bool read_paths = whitelist_needs_image_paths(whitelist) && system.image_path;
    std::erase_if(result, [&](std::uint32_t pid) {
        const std::string path = read_paths ? system.image_path(pid) : std::string();
        return match_whitelist(whitelist, path, snapshot.name_of(pid), WhitelistKind::Freeze);
    });
    // The own pid is removed after the whitelist, so it is never returned whatever the scope.
    std::erase(result, system.own_pid);
    return result;
}

}  // namespace veilmark
