// The analytics state of one client and store: the queue of tracked events,
// the anonymous id, the session and the switches, behind one mutex, plus
// the fixed pieces (store, key prefix, options). Creation reads the opt-out
// and, where allowed, the stored queue; the key names and the store file's
// default place are derived here too.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/analytics_store.hpp"
#include "veilmark/update_client/client_options.hpp"

namespace veilmark::update_client {

// One tracked event as it is queued, stored and sent.
struct QueuedEvent {
    std::string event_id;
    std::string name;
    std::int64_t occurred_at = 0;           // seconds since 1970
    std::optional<json::Value> properties;  // an object; none means no member
    friend bool operator==(const QueuedEvent&, const QueuedEvent&) = default;
};

// {"event_id","name","occurred_at"[,"properties"]}, in that order.
json::Value queued_event_json(const QueuedEvent& event);
// The reverse: the first three members are required, "properties" may be
// missing or null, unknown members are ignored.
std::expected<QueuedEvent, json::Error> read_queued_event(const json::Value& value);
// The queue as compact JSON (an array of events), and back; none when the
// text is not such an array.
std::string queue_text(const std::deque<QueuedEvent>& queue);
std::optional<std::vector<QueuedEvent>> parse_queue_text(std::string_view text);

// Where the state takes the time and fresh ids from; tests put fakes here.
struct AnalyticsClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::int64_t()> wall_seconds;  // seconds since 1970, 0 before it
    std::function<std::string()> new_id;         // a fresh version-4 UUID text
};
AnalyticsClock system_analytics_clock();

// A fresh random version-4 UUID, lower-case 8-4-4-4-12.
std::string new_event_id();

// The options with `flush_at` brought into 1..50.
AnalyticsOptions effective_analytics_options(AnalyticsOptions options);

// The origin of a base URL as the store name uses it: scheme and host in
// lower case, user info and path removed, the default port dropped.
std::string analytics_origin(std::string_view base_url);
// `store_key` when set; otherwise the FNV-1a hash of the origin (8 hex
// digits), "-" and the trimmed, lower-cased project key ("default" for none).
std::string analytics_store_name(const std::optional<std::string>& store_key,
                                 const std::optional<std::string>& project_key, std::string_view base_url);
// "relvio.analytics." + store name + "."
std::string analytics_key_prefix(std::string_view store_name);
// The store file when the options name none: LOCALAPPDATA (else HOME or
// USERPROFILE joined with AppData/Local, else the temporary folder), then
// "relvio-sdk", then the store name made file-safe, at most 96 characters,
// plus ".json".
std::filesystem::path default_store_file(std::string_view store_name);
// The store the options ask for (file, memory or none).
AnalyticsStore analytics_store_for(const AnalyticsOptions& options, std::string_view store_name);

struct AnalyticsState {
    // Fixed at creation.
    AnalyticsStore store;
    std::string store_name;
    std::string prefix;
    AnalyticsOptions options;  // flush_at already in 1..50
    AnalyticsClock clock;

    // Held over one whole application of the user's consent (its switch and
    // the collecting flag), so that overlapping applications never mix their
    // steps. Taken before `store_order` and `mutex`, never after them.
    std::mutex consent_order;

    // Orders every sequence that writes the store for this state (the queue,
    // the anonymous id, the switches), so an older queue never lands after
    // a newer one or after an opt-out. Taken before `mutex`, never after it.
    std::mutex store_order;

    // Behind `mutex`; held only for short in-memory steps.
    mutable std::mutex mutex;
    std::deque<QueuedEvent> queue;
    std::optional<std::string> distinct_id;
    std::optional<std::string> session_id;
    std::optional<std::chrono::steady_clock::time_point> last_activity;
    std::chrono::steady_clock::time_point last_flush;
    bool opted_out = false;
    bool collecting = false;
    bool flush_in_flight = false;  // one flush at a time sends from the queue

    [[nodiscard]] std::string key(std::string_view name) const { return prefix + std::string(name); }
};

// A new state over the store: reads the opt-out, and the stored queue only
// when collecting starts on by itself (enabled, not opted out, no consent
// required); a stored queue that does not parse is then removed.
std::shared_ptr<AnalyticsState> create_analytics_state(AnalyticsStore store, std::string store_name,
                                                       const AnalyticsOptions& options, AnalyticsClock clock);

}  // namespace veilmark::update_client
