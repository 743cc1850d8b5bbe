// The user's answer to the analytics question, applied to the process-wide
// client whenever the configuration is loaded or saved.
#pragma once

#include <optional>

namespace veilmark::update_client {

class RelvioClient;

// `analytics`: the configuration's answer (true, false, or none when the
// user has not answered yet). Never fails: when the client cannot be
// built nothing happens, and store write failures are not reported.
void apply_analytics_consent(std::optional<bool> analytics);

// The same on a given client. False opts out and stops collecting (queue,
// anonymous id and session dropped; the store keeps only the opt-out);
// true lifts an earlier opt-out and starts collecting, keeping the queue;
// none changes nothing and does not even create the analytics state.
void apply_analytics_consent(RelvioClient& client, std::optional<bool> analytics);

}  // namespace veilmark::update_client
