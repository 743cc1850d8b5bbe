/*
 * Windows binding of resolve_process_scope. It fills a ProcessScopeSystem with live readers for
 * image path and start time and with this process's own id, then calls the overload that takes
 * that system.
 */
#include <windows.h>

#include "veilmark/core/targets/process_scope.hpp"
#include "veilmark/core/targets/system_processes.hpp"

namespace veilmark {

std::vector<std::uint32_t> resolve_process_scope(std::span<const std::uint32_t> pids,
                                                 std::string_view scope,
                                                 const ProcessSnapshot& snapshot,
                                                 std::span<const WhitelistRule> whitelist) {
    const ProcessScopeSystem system{.image_path = process_image_path_or_empty,
                                    .start_time = process_start_time_ms,
                                    .own_pid = GetCurrentProcessId()};
    return resolve_process_scope(pids, scope, snapshot, whitelist, system);
}

}  // namespace veilmark
