#include "veilmark/update_client/analytics_consent.hpp"

#include "veilmark/update_client/analytics_ops.hpp"
#include "veilmark/update_client/settings_client.hpp"

namespace veilmark::update_client {

void apply_analytics_consent(std::optional<bool> analytics) {
    if (!analytics) return;
    auto client = analytics_client();
    if (!client) return;
    apply_analytics_consent(**client, analytics);
}

void apply_analytics_consent(RelvioClient& client, std::optional<bool> analytics) {
    if (!analytics) return;
    if (*analytics) {
        analytics_opt_in(client);
        analytics_set_collecting(client, true);
    } else {
        analytics_opt_out(client);
        analytics_set_collecting(client, false);
    }
}

}  // namespace veilmark::update_client
