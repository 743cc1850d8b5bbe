/*
 * Ties a RelvioClient to its analytics state and routes each analytics operation through it.
 * relvio_analytics_init finds or creates the state. It keys the state by a store name built from
 * the store key, the current project key and the base URL, so a new project key gets a new state.
 * Every other function here first calls it.
 */
#include "veilmark/update_client/analytics_ops.hpp"

#include <mutex>

#include "veilmark/update_client/analytics_queue.hpp"

namespace veilmark::update_client {

std::shared_ptr<AnalyticsState> relvio_analytics_init(RelvioClient& client) {
    const AnalyticsOptions& options = client.analytics_options();
    const std::string name = analytics_store_name(options.store_key, client.current_project_key(), client.base_url());
    if (auto current = client.analytics_state(); current && current->store_name == name) return current;

    // Creation is serialised so that two first uses share one state.
    static std::mutex creating;
    std::lock_guard guard(creating);
    if (auto current = client.analytics_state(); current && current->store_name == name) return current;
    auto state = create_analytics_state(analytics_store_for(options, name), name, options, system_analytics_clock());
    client.set_analytics_state(state);
    return state;
}

bool analytics_is_collecting(RelvioClient& client) { return analytics_is_collecting(*relvio_analytics_init(client)); }

void track_event(RelvioClient& client, std::string name, std::optional<json::Value> properties) {
    auto state = relvio_analytics_init(client);
    // A flush is sent only when queueing reports one due; its result, errors included, is dropped.
    if (queue_event(*state, std::move(name), std::move(properties)).flush_due) (void)relvio_send_event_batch(client);
}

FlushResult relvio_send_event_batch(RelvioClient& client) {
    auto state = relvio_analytics_init(client);
    return send_event_batch(*state, client.current_project_key(),
                            [&client](const std::string& key, const ServiceRequest& request) {
                                return client.send_request(key, request);
                            });
}

void analytics_opt_out(RelvioClient& client) { analytics_opt_out(*relvio_analytics_init(client)); }
void analytics_opt_in(RelvioClient& client) { analytics_opt_in(*relvio_analytics_init(client)); }
void analytics_set_collecting(RelvioClient& client, bool collecting) {
    analytics_set_collecting(*relvio_analytics_init(client), collecting);
}

}  // namespace veilmark::update_client
