/*
 * Sends queued analytics events to "/events" in batches of at most flush_at events.
 * send_event_batch claims the state's single flush slot and then takes the anonymous id. It calls
 * send_one_batch again as long as a full batch is left. Each batch is copied under the state mutex
 * and sent with the mutex released. It is then removed from the queue by event id, and the queue
 * is persisted.
 */
#include "veilmark/update_client/analytics_flush.hpp"

#include <array>
#include <unordered_set>

#include "veilmark/common/json_decode.hpp"
#include "veilmark/update_client/analytics_queue.hpp"

namespace veilmark::update_client {
namespace {

// The index order here is the order the switch and the seen flags in read_ingest_events_response
// rely on.
constexpr std::string_view kIngestKeys[] = {"accepted", "skipped", "suppressed"};

// Callers must hold state.mutex. Collecting needs analytics enabled in the options, no opt-out,
// and the collecting switch on.
bool collecting_locked(const AnalyticsState& state) {
    return state.options.enabled && !state.opted_out && state.collecting;
}

// The anonymous id of the state, else the stored one, else a new one that
// is stored. None when collecting stopped meanwhile: then nothing is
// created or written.
std::optional<std::string> anonymous_id(AnalyticsState& state) {
    {
        std::lock_guard guard(state.mutex);
        if (!collecting_locked(state)) return std::nullopt;
        if (state.distinct_id) return state.distinct_id;
    }
    // store_order stays held to the end, so two callers cannot both find no stored id and each
    // create and write a different one. The store read runs outside state.mutex.
    std::lock_guard order(state.store_order);
    std::optional<std::string> stored = state.store.get(state.key("distinct_id"));
    bool created = false;
    std::string id;
    {
        std::lock_guard guard(state.mutex);
        // Checked again because consent may have changed while the store was read.
        if (!collecting_locked(state)) return std::nullopt;
        // If the id was set meanwhile, that id is kept and the stored value read above goes
        // unused.
        if (!state.distinct_id) {
            created = !stored.has_value();
            state.distinct_id = created ? state.clock.new_id() : std::move(*stored);
        }
        id = *state.distinct_id;
    }
    // Written after state.mutex is released but still under store_order.
    if (created) state.store.set(state.key("distinct_id"), id);
    return id;
}

}  // namespace

std::expected<IngestEventsResponse, json::Error> read_ingest_events_response(const json::Value& value) {
    IngestEventsResponse response;
    // Records which keys appeared. All three are required, and a missing one is reported by its
    // name.
    std::array<bool, 3> seen{};
    auto read = json::read_record(value, "struct IngestEventsResponse", kIngestKeys,
                                  [&](std::size_t index, const json::Value& member) -> std::expected<void, json::Error> {
                                      seen[index] = true;
                                      switch (index) {
                                          case 0: return json::read_into(response.accepted, member, json::read_i64);
                                          case 1: return json::read_into(response.skipped, member, json::read_i64);
                                          // Index 2, suppressed, is read as a bool; accepted and
                                          // skipped are read as 64-bit integers.
                                          default: return json::read_into(response.suppressed, member, json::read_bool);
                                      }
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) return std::unexpected(json::missing_field(kIngestKeys[i]));
    }
    return response;
}

// Builds distinct_id, then session_id (left out when there is none), then the events array in
// queue order.
json::Value event_batch_json(const std::string& distinct_id, const std::optional<std::string>& session_id,
                             const std::vector<QueuedEvent>& events) {
    json::Value batch = json::make_object();
    batch.add("distinct_id", json::Value(distinct_id));
    if (session_id) batch.add("session_id", json::Value(*session_id));
    json::Value array = json::make_array();
    for (const QueuedEvent& event : events) array.push(queued_event_json(event));
    batch.add("events", std::move(array));
    return batch;
}

namespace {

// Marks the state's one flush as under way for as long as it lives.
class FlushClaim {
public:
    explicit FlushClaim(AnalyticsState& state) : state_(state) {
        std::lock_guard guard(state_.mutex);
        // Only the caller that found no flush running holds the claim. A later one sees held()
        // false, and its destructor leaves the flag alone, so only the holder resets it.
        held_ = !state_.flush_in_flight;
        state_.flush_in_flight = true;
    }
    ~FlushClaim() {
        if (!held_) return;
        std::lock_guard guard(state_.mutex);
        state_.flush_in_flight = false;
    }
    FlushClaim(const FlushClaim&) = delete;
    FlushClaim& operator=(const FlushClaim&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    AnalyticsState& state_;
    bool held_ = false;
};

// Sends the first `flush_at` queued events once; none when there is
// nothing to send. `more` tells whether `flush_at` or more events are left
// after a successful send.
FlushResult send_one_batch(AnalyticsState& state, const std::string& project_key, const std::string& distinct_id,
                           const EventSender& send, bool& more) {
    more = false;
    std::vector<QueuedEvent> batch;
    std::optional<std::string> session_id;
    {
        std::lock_guard guard(state.mutex);
        if (!collecting_locked(state) || state.queue.empty()) return std::nullopt;
        // Example: flush_at 20 with 45 queued sends the first 20, and after success 25 remain, so
        // more is true. The next pass sends 20 and leaves 5, so more is false.
        const std::size_t count = std::min<std::size_t>(state.options.flush_at, state.queue.size());
        // A copy, because the queue may change while the request is out with the mutex released.
        batch.assign(state.queue.begin(), state.queue.begin() + static_cast<std::ptrdiff_t>(count));
        session_id = state.session_id;
    }

    ServiceRequest request;
    request.method = HttpMethod::Post;
    request.path_suffix = "/events";
    request.body = event_batch_json(distinct_id, session_id, batch);
    auto reply = send(project_key, request);
    std::expected<IngestEventsResponse, RelvioError> response =
        reply ? [&]() -> std::expected<IngestEventsResponse, RelvioError> {
            auto decoded = read_ingest_events_response(*reply);
            if (!decoded)
                return std::unexpected(RelvioError{RelvioError::Kind::Decode, 0, decoded.error().text(), std::nullopt});
            return *decoded;
        }()
              : std::unexpected(std::move(reply.error()));

    // On failure the batch stays queued for a later flush; only the flush time is recorded.
    if (!response) {
        std::lock_guard guard(state.mutex);
        state.last_flush = state.clock.monotonic();
        return std::unexpected(std::move(response.error()));
    }
    {
        std::unordered_set<std::string> sent;
        for (const QueuedEvent& event : batch) sent.insert(event.event_id);
        std::lock_guard guard(state.mutex);
        // Removal goes by event id, not by position, since events may have been added or removed
        // during the send.
        std::erase_if(state.queue, [&](const QueuedEvent& event) { return sent.contains(event.event_id); });
        state.last_flush = state.clock.monotonic();
        more = collecting_locked(state) && state.queue.size() >= state.options.flush_at;
    }
    persist_queue(state);
    return *response;
}

}  // namespace

FlushResult send_event_batch(AnalyticsState& state, const std::optional<std::string>& project_key,
                             const EventSender& send) {
    // With no project key, or with collecting off, no request is made and the result is none.
    if (!project_key || !analytics_is_collecting(state)) return std::nullopt;
    const FlushClaim claim(state);
    // While a flush is under way elsewhere, this call returns none at once.
    if (!claim.held()) return std::nullopt;
    FlushResult result = std::nullopt;
    for (;;) {
        // Taken anew for every batch: a consent switch in between clears it.
        const std::optional<std::string> distinct_id = anonymous_id(state);
        if (!distinct_id) return result;
        bool more = false;
        result = send_one_batch(state, *project_key, *distinct_id, send, more);
        // The result is that of the last batch sent. An error ends the loop because more stays
        // false.
        if (!more) return result;
    }
}

}  // namespace veilmark::update_client
