// Sending the analytics queue: up to `flush_at` events in one batch to the
// service's events endpoint, removed from the queue once the service has
// answered; a failed send keeps them for the next due flush.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/analytics_state.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

struct IngestEventsResponse {
    std::int64_t accepted = 0;
    std::int64_t skipped = 0;
    bool suppressed = false;
    friend bool operator==(const IngestEventsResponse&, const IngestEventsResponse&) = default;
};

std::expected<IngestEventsResponse, json::Error> read_ingest_events_response(const json::Value& value);

// {"distinct_id", "session_id" (left out when none), "events"}.
json::Value event_batch_json(const std::string& distinct_id, const std::optional<std::string>& session_id,
                             const std::vector<QueuedEvent>& events);

// How a batch reaches the service (the client's request routine; a fake in tests).
using EventSender =
    std::function<std::expected<json::Value, RelvioError>(const std::string& project_key, const ServiceRequest& request)>;

// None when there was nothing to send (no project key, not collecting, or
// an empty queue); the service's answer; or the error of the send.
using FlushResult = std::expected<std::optional<IngestEventsResponse>, RelvioError>;

// One flush. Only one runs at a time per state: a flush asked for while
// another is sending returns none at once (the one under way sends the
// queue). Takes (or creates and stores) the anonymous id first, even when
// the queue then turns out empty. A successful send removes exactly the
// events it carried, so events tracked meanwhile lose nothing; when
// `flush_at` or more events are still queued after it, the next batch goes
// at once. The result is that of the last send.
FlushResult send_event_batch(AnalyticsState& state, const std::optional<std::string>& project_key,
                             const EventSender& send);

}  // namespace veilmark::update_client
