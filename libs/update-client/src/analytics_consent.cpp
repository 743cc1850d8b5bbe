/*
 * Applies the page's analytics choice to the client's analytics state. No choice changes nothing,
 * true opts in and starts collecting, and false opts out and stops.
 */
#include "veilmark/update_client/analytics_consent.hpp"

#include <mutex>

#include "veilmark/update_client/analytics_ops.hpp"
#include "veilmark/update_client/analytics_queue.hpp"
#include "veilmark/update_client/settings_client.hpp"

namespace veilmark::update_client {

void apply_analytics_consent(std::optional<bool> analytics) {
    if (!analytics) return;
    auto client = analytics_client();
    // A client that cannot be built leaves consent unchanged and reports nothing.
    if (!client) return;
    apply_analytics_consent(**client, analytics);
}

void apply_analytics_consent(RelvioClient& client, std::optional<bool> analytics) {
    if (!analytics) return;
    const std::shared_ptr<AnalyticsState> state = relvio_analytics_init(client);
    // Held across both calls so that another switch through here cannot interleave its own pair
    // between them.
    std::lock_guard whole(state->consent_order);
    if (*analytics) {
        analytics_opt_in(*state);
        analytics_set_collecting(*state, true);
    } else {
        analytics_opt_out(*state);
        analytics_set_collecting(*state, false);
    }
}

}  // namespace veilmark::update_client
