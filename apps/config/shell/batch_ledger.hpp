// The batches the page server has taken lately, by the stream they named
// and the page's number for the batch. The page sends a batch again when its
// connection failed before any reply; the program may have taken it all the
// same, and then must not run its calls a second time: their replies are
// already on their way on the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace veilmark::config {

inline constexpr std::string_view kBatchHeader = "X-Veilmark-Batch";

// Whether a batch number as the page sends it is well formed: 1 to 32
// letters, digits or '-'.
bool is_batch_number(std::string_view text);

class BatchLedger {
public:
    using Clock = std::chrono::steady_clock;
    // Remembers up to `max_entries` batches, each for `keep`: far longer
    // than the page keeps sending one again.
    explicit BatchLedger(std::size_t max_entries = 4096, std::chrono::milliseconds keep = std::chrono::minutes(2));

    // True when this batch of this stream is new (and remembers it from now
    // on); false when it was taken before.
    bool take(std::string_view stream, std::string_view batch, Clock::time_point now = Clock::now());

private:
    struct Entry {
        std::string key;
        Clock::time_point taken;
    };
    std::size_t max_entries_;
    std::chrono::milliseconds keep_;
    std::mutex mutex_;
    std::deque<Entry> order_;
    std::unordered_set<std::string> keys_;
};

}  // namespace veilmark::config
