// Tracking into the analytics queue and the opt-out and consent switches,
// on one analytics state. Nothing is queued, kept in the store or sent
// unless the state is collecting (enabled, not opted out, collecting on);
// every check of that happens under the state's mutex together with the
// step it guards, so a switch in between cannot let an event through.
#pragma once

#include <optional>
#include <string>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/analytics_state.hpp"

namespace veilmark::update_client {

[[nodiscard]] bool analytics_is_collecting(const AnalyticsState& state);

struct TrackOutcome {
    bool queued = false;
    bool flush_due = false;  // the queue reached `flush_at` or `flush_interval` has passed
};

// Queues one event (dropping the oldest beyond `max_queue`), keeps the
// session alive or starts a new one after `session_timeout`, and writes the
// queue to the store. Does not send anything itself.
TrackOutcome queue_event(AnalyticsState& state, std::string name, std::optional<json::Value> properties);

// Writes the queue to a file store (nothing for the other forms, and
// nothing while not collecting).
void persist_queue(AnalyticsState& state);

// The user declined: the queue, the anonymous id and the session are
// dropped, and the store loses its queue and id and records the opt-out.
void analytics_opt_out(AnalyticsState& state);
// After an opt-out: the mark and the anonymous id go (state and store) and
// the session ends. Without a prior opt-out nothing happens.
void analytics_opt_in(AnalyticsState& state);
void analytics_set_collecting(AnalyticsState& state, bool collecting);

}  // namespace veilmark::update_client
