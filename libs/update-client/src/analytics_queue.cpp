/*
 * Keeps the analytics event queue and the consent flags on a shared AnalyticsState, and copies the
 * queue into the state's store. Two locks work together: state.mutex guards the in-memory fields,
 * and state.store_order is taken first by every function here that writes the store. That keeps
 * store writes in sequence, so a late queue write cannot undo an opt-out. Store calls are made
 * only after state.mutex is released.
 */
#include "veilmark/update_client/analytics_queue.hpp"

namespace veilmark::update_client {
namespace {

// The caller must already hold state.mutex. Collecting needs analytics enabled, no opt-out and the
// collecting flag set.
bool collecting_locked(const AnalyticsState& state) {
    return state.options.enabled && !state.opted_out && state.collecting;
}

}  // namespace

bool analytics_is_collecting(const AnalyticsState& state) {
    std::lock_guard guard(state.mutex);
    return collecting_locked(state);
}

TrackOutcome queue_event(AnalyticsState& state, std::string name, std::optional<json::Value> properties) {
    std::size_t length = 0;
    bool due = false;
    {
        std::lock_guard guard(state.mutex);
        // A declined event returns a default TrackOutcome and touches neither the queue nor the
        // store.
        if (!collecting_locked(state)) return {};
        state.queue.push_back(QueuedEvent{state.clock.new_id(), std::move(name), state.clock.wall_seconds(),
                                          std::move(properties)});
        while (state.queue.size() > state.options.max_queue) state.queue.pop_front();

        const auto now = state.clock.monotonic();
        // A new session starts on the first event, or after a gap longer than session_timeout.
        // With a 30-minute timeout, an event 31 minutes after the last one gets a fresh session
        // id.
        if (!state.last_activity || !state.session_id || now - *state.last_activity > state.options.session_timeout)
            state.session_id = state.clock.new_id();
        state.last_activity = now;

        due = now - state.last_flush >= state.options.flush_interval;
        length = state.queue.size();
    }
    // Called after the lock is released because persist_queue takes store_order and then
    // state.mutex itself. Calling it while holding the mutex would deadlock.
    persist_queue(state);
    return {true, length >= state.options.flush_at || due};
}

void persist_queue(AnalyticsState& state) {
    if (!state.store.is_file()) return;
    // Held across both the snapshot and the write. An opt-out, which takes the same lock, either
    // runs first and makes the check below return, or waits for this write and then removes it.
    std::lock_guard order(state.store_order);
    std::string text;
    {
        std::lock_guard guard(state.mutex);
        if (!collecting_locked(state)) return;
        text = queue_text(state.queue);
    }
    state.store.set(state.key("queue"), std::move(text));
}

void analytics_opt_out(AnalyticsState& state) {
    std::lock_guard order(state.store_order);
    {
        std::lock_guard guard(state.mutex);
        state.opted_out = true;
        state.collecting = !state.options.require_consent;
        state.queue.clear();
        state.distinct_id.reset();
        state.session_id.reset();
    }
    state.store.remove(state.key("distinct_id"));
    state.store.remove(state.key("queue"));
    state.store.set(state.key("opt_out"), "1");
}

void analytics_opt_in(AnalyticsState& state) {
    std::lock_guard order(state.store_order);
    {
        std::lock_guard guard(state.mutex);
        if (!state.opted_out) return;
        state.opted_out = false;
        state.distinct_id.reset();
        state.session_id.reset();
    }
    state.store.remove(state.key("opt_out"));
    state.store.remove(state.key("distinct_id"));
}

void analytics_set_collecting(AnalyticsState& state, bool collecting) {
    std::lock_guard guard(state.mutex);
    state.collecting = collecting;
}

}  // namespace veilmark::update_client
