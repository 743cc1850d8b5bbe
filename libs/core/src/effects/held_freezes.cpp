/*
 * Keeps a list of held freezes, at most one per pid, and the time of the next retry. hold starts
 * the retry clock only when none is set. release clears it when the list becomes empty, and
 * release_all clears it every time. retried sets it one period after the retry pass, or clears it
 * when nothing is held. find returns a pointer into the list, so a later hold or release can leave
 * that pointer dangling.
 */
#include "veilmark/core/effects/held_freezes.hpp"

#include <algorithm>
#include <utility>

namespace veilmark {

bool HeldFreezes::hold(const HeldFreeze& freeze, std::chrono::steady_clock::time_point now) {
    // A second hold for the same pid is refused and keeps the first entry's values.
    if (find(freeze.pid)) return false;
    held_.push_back(freeze);
    if (!next_retry_) next_retry_ = now + period_;
    return true;
}

HeldFreeze* HeldFreezes::find(std::uint32_t pid) {
    auto it = std::ranges::find(held_, pid, &HeldFreeze::pid);
    return it == held_.end() ? nullptr : &*it;
}

std::optional<HeldFreeze> HeldFreezes::release(std::uint32_t pid) {
    auto it = std::ranges::find(held_, pid, &HeldFreeze::pid);
    if (it == held_.end()) return std::nullopt;
    HeldFreeze freeze = *it;
    held_.erase(it);
    if (held_.empty()) next_retry_.reset();
    return freeze;
}

std::vector<HeldFreeze> HeldFreezes::release_all() {
    next_retry_.reset();
    return std::exchange(held_, {});
}

std::vector<std::uint32_t> HeldFreezes::pids() const {
    std::vector<std::uint32_t> pids;
    pids.reserve(held_.size());
    for (const HeldFreeze& freeze : held_) pids.push_back(freeze.pid);
    return pids;
}

void HeldFreezes::retried(std::chrono::steady_clock::time_point now) {
    if (held_.empty()) {
        next_retry_.reset();
    } else {
        next_retry_ = now + period_;
    }
}

}  // namespace veilmark
