/*
 * Validates batch numbers and remembers recently taken stream-and-batch pairs, so a batch sent
 * again is recognized. order_ keeps entries in taking order and keys_ answers membership. Entries
 * leave from the oldest end, either by age or to make room, all under one mutex.
 */
#include "shell/batch_ledger.hpp"

namespace veilmark::config {

// Only ASCII letters, digits and '-' pass: "a-1" is accepted, while "" or a 33-character text is
// refused.
bool is_batch_number(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A zero limit is raised to 1, so the ledger always holds at least the latest batch.
BatchLedger::BatchLedger(std::size_t max_entries, std::chrono::milliseconds keep)
    : max_entries_(max_entries == 0 ? 1 : max_entries), keep_(keep) {}

bool BatchLedger::take(std::string_view stream, std::string_view batch, Clock::time_point now) {
    std::string key;
    key.reserve(stream.size() + 1 + batch.size());
    key.append(stream).append(1, '\n').append(batch);
    std::lock_guard lock(mutex_);
    // The oldest entries are evicted until there is room and the front is younger than keep_; the
    // age test looks only at the front. Example: with a limit of 2 holding A and B, taking C first
    // evicts A.
    while (!order_.empty() && (order_.size() >= max_entries_ || now - order_.front().taken >= keep_)) {
        keys_.erase(order_.front().key);
        order_.pop_front();
    }
    // A duplicate returns false without refreshing its time, so it still expires keep_ after its
    // first taking.
    if (!keys_.insert(key).second) return false;
    order_.push_back(Entry{std::move(key), now});
    return true;
}

}  // namespace veilmark::config
