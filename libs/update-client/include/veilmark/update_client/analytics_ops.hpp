// The analytics operations of a client: its state (created on first use,
// one per store name), tracking, flushing and the switches.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/analytics_flush.hpp"
#include "veilmark/update_client/analytics_state.hpp"
#include "veilmark/update_client/relvio_client.hpp"

namespace veilmark::update_client {

// The client's state for its current store name: the one in its slot when
// the name matches, else a new one read from the store, which replaces it.
std::shared_ptr<AnalyticsState> relvio_analytics_init(RelvioClient& client);

[[nodiscard]] bool analytics_is_collecting(RelvioClient& client);
// Queues the event when collecting, and runs a flush (waiting for it) when
// one is due; the flush's outcome is not reported.
void track_event(RelvioClient& client, std::string name, std::optional<json::Value> properties);
// Sends up to `flush_at` queued events through the client's request routine.
FlushResult relvio_send_event_batch(RelvioClient& client);
void analytics_opt_out(RelvioClient& client);
void analytics_opt_in(RelvioClient& client);
void analytics_set_collecting(RelvioClient& client, bool collecting);

}  // namespace veilmark::update_client
