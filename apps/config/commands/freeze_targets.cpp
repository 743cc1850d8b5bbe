/*
 * Picks the process ids a freeze or resume acts on: the ids widened by the normalised scope, from
 * which a freeze removes this program's own process tree and every process whose snapshot name
 * matches a core whitelist name.
 */
#include "commands/freeze_targets.hpp"

#include <algorithm>

#include "veilmark/common/config_words.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/targets/process_scope.hpp"
#include "veilmark/core/targets/whitelist.hpp"

namespace veilmark::config {

namespace {

// Compares against every name in the core whitelist entry, ignoring ASCII letter case only.
bool is_core_program(std::string_view name) {
    return std::ranges::any_of(kCoreWhitelistEntry.names,
                               [&](std::string_view core_name) { return equals_ignore_ascii_case(name, core_name); });
}

}  // namespace

std::vector<std::uint32_t> pid_action_targets(std::span<const std::uint32_t> pids, std::string_view scope,
                                              const ProcessSnapshot& snapshot, PidAction action,
                                              std::uint32_t own_pid, const ProcessStartTime& start_time) {
    std::vector<std::uint32_t> targets = expand_process_scope(pids, normalize_scope(scope), snapshot, start_time);
    // A resume returns the widened list unfiltered, so it also reaches processes a freeze would
    // leave out.
    if (action == PidAction::Resume) return targets;

    // This program's own tree holds the browser's processes that show the page.
    const std::uint32_t own_root[] = {own_pid};
    const std::vector<std::uint32_t> own_tree = expand_process_tree(own_root, snapshot.parents, start_time);
    std::erase_if(targets, [&](std::uint32_t pid) {
        if (pid == 0) return false;  // skipped when acting, but counted
        // binary_search needs own_tree in ascending order; any id found there is dropped.
        if (std::ranges::binary_search(own_tree, pid)) return true;
        const std::string_view name = snapshot.name_of(pid);
        // An id the snapshot gives no name stays in the list, since an empty name is never
        // compared with core's names.
        return !name.empty() && is_core_program(name);
    });
    return targets;
}

}  // namespace veilmark::config
