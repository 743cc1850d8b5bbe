// One look at all processes: names by id and the parent links, plus the
// walk over those links that collects a process tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veilmark {

struct ProcessParentLink {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;

    friend bool operator==(const ProcessParentLink&, const ProcessParentLink&) = default;
};

struct ProcessSnapshot {
    // Executable file name (no folder) by process id; a repeated id keeps
    // the later name.
    std::unordered_map<std::uint32_t, std::string> names;
    // (process id, parent id) in snapshot order, repeats included.
    std::vector<ProcessParentLink> parents;

    // The executable name of a process, empty when the snapshot lacks it.
    std::string_view name_of(std::uint32_t pid) const;
};

// When a process started (any unit that grows with time), none when it
// cannot be read.
using ProcessStartTime = std::function<std::optional<std::int64_t>(std::uint32_t pid)>;

// Every non-zero root and every descendant, each once, ascending. The walk
// never starts from id 0 and never steps onto id 0: id 0 is the parent that
// the system reports for its own first processes and for many orphans, so
// walking it would take in nearly every process on the machine. Links whose
// id equals its parent id are ignored; a cycle of links ends at the first id
// seen twice.
//
// A process keeps the id of its parent after the parent has ended, and that
// id may since have gone to an unrelated process. With `start_time` given, a
// link is followed only when the child did not start before the parent (a
// link whose times cannot both be read is followed).
std::vector<std::uint32_t> expand_process_tree(std::span<const std::uint32_t> roots,
                                               std::span<const ProcessParentLink> parents,
                                               const ProcessStartTime& start_time = {});

// The processes whose parent is one of `parents`, without further
// descendants, ascending, each once; id 0 is never a parent here. With
// `start_time` given, a child that started before its parent is left out
// (it only inherited a reused parent id).
std::vector<std::uint32_t> direct_children(std::span<const std::uint32_t> parents,
                                           std::span<const ProcessParentLink> links,
                                           const ProcessStartTime& start_time = {});

}  // namespace veilmark
