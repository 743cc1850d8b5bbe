// Which processes a freeze or resume of the window recovery tool reaches:
// the given ids widened by the scope, and for a freeze without this program
// and its children and without core.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark::config {

enum class PidAction : std::uint8_t { Freeze, Resume };

// The scope is normalised first ("tree", "image", anything else "self").
// "tree": the non-zero ids and all their descendants, ascending, each once;
// "image": every process with the executable name of one of the ids, and
// the ids, ascending, no zeros, each once; "self": the ids as given, order,
// repeats and zeros kept. A freeze then drops (keeping the order of the
// rest) this program's process and its descendants, and every process whose
// executable name is core's ("Veilmark.exe", "core.exe", ASCII case
// ignored); an id the snapshot does not name is kept. A resume drops
// nothing. `start_time` keeps a process that merely inherited a reused
// parent id out of a tree.
std::vector<std::uint32_t> pid_action_targets(std::span<const std::uint32_t> pids, std::string_view scope,
                                              const ProcessSnapshot& snapshot, PidAction action,
                                              std::uint32_t own_pid, const ProcessStartTime& start_time = {});

}  // namespace veilmark::config
