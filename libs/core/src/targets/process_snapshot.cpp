/*
 * Builds process trees from parent links taken from a ProcessSnapshot. expand_process_tree walks
 * breadth-first from roots down to all their descendants, and direct_children takes only one level
 * below a set of parents. Both walks use StartTimes to refuse a link whose child started before
 * its parent, and they read each process's start time at most once per call. PID 0 is never put in
 * a result.
 */
#include "veilmark/core/targets/process_snapshot.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace veilmark {

// Gives an empty view for an unknown pid. Otherwise the view points into names, so it stays valid
// only while the snapshot lives and that entry is unchanged.
std::string_view ProcessSnapshot::name_of(std::uint32_t pid) const {
    const auto it = names.find(pid);
    return it == names.end() ? std::string_view{} : std::string_view{it->second};
}

namespace {

// Start times read once per process during one walk.
class StartTimes {
public:
    // Keeps a reference to the reader, so the reader must outlive this object.
    explicit StartTimes(const ProcessStartTime& read) : read_(read) {}

    // False only when both times are known and the child is the older one.
    bool child_is_younger(std::uint32_t parent, std::uint32_t child) {
        // When the reader is empty, every link is accepted.
        if (!read_) return true;
        const std::optional<std::int64_t> parent_start = of(parent);
        const std::optional<std::int64_t> child_start = of(child);
        // Equal times count as younger. Example: parent started at 1000 and child at 900 gives
        // false, while a child at 1000 gives true.
        return !parent_start || !child_start || *child_start >= *parent_start;
    }

private:
    std::optional<std::int64_t> of(std::uint32_t pid) {
        // A failed read is stored as nullopt too, so a process whose time can't be read is not
        // asked again during this walk.
        const auto [it, inserted] = known_.try_emplace(pid);
        if (inserted) it->second = read_(pid);
        return it->second;
    }

    const ProcessStartTime& read_;
    std::unordered_map<std::uint32_t, std::optional<std::int64_t>> known_;
};

}  // namespace

// Nonzero roots are kept even when no link names them. Example: roots {5} with links 7→5, 9→7 and
// 5→5 gives {5, 7, 9}. The result is sorted and holds each pid once.
std::vector<std::uint32_t> expand_process_tree(std::span<const std::uint32_t> roots,
                                               std::span<const ProcessParentLink> parents,
                                               const ProcessStartTime& start_time) {
    StartTimes times(start_time);
    std::unordered_multimap<std::uint32_t, std::uint32_t> children;
    // Self-links are dropped here, and the visited set stops longer cycles.
    for (const ProcessParentLink& link : parents)
        if (link.pid != link.parent_pid) children.emplace(link.parent_pid, link.pid);

    std::unordered_set<std::uint32_t> visited;
    std::deque<std::uint32_t> queue;
    for (const std::uint32_t root : roots)
        if (root != 0 && visited.insert(root).second) queue.push_back(root);

    while (!queue.empty()) {
        const std::uint32_t pid = queue.front();
        queue.pop_front();
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            if (it->second != 0 && !visited.contains(it->second) && times.child_is_younger(pid, it->second)) {
                visited.insert(it->second);
                queue.push_back(it->second);
            }
    }

    // The set's order is unspecified, hence the sort.
    std::vector<std::uint32_t> result(visited.begin(), visited.end());
    std::ranges::sort(result);
    return result;
}

// Returns one level only, and the parents themselves are not included. Links with pid 0 on either
// side and self-links are skipped, and a child listed twice appears once.
std::vector<std::uint32_t> direct_children(std::span<const std::uint32_t> parents,
                                           std::span<const ProcessParentLink> links,
                                           const ProcessStartTime& start_time) {
    StartTimes times(start_time);
    const std::unordered_set<std::uint32_t> wanted(parents.begin(), parents.end());
    std::vector<std::uint32_t> result;
    for (const ProcessParentLink& link : links)
        if (link.parent_pid != 0 && link.pid != 0 && link.pid != link.parent_pid && wanted.contains(link.parent_pid) &&
            times.child_is_younger(link.parent_pid, link.pid))
            result.push_back(link.pid);
    std::ranges::sort(result);
    const auto [first, last] = std::ranges::unique(result);
    result.erase(first, last);
    return result;
}

}  // namespace veilmark
