// What the client makes of the transport's outcomes: which system error
// codes are a time-out, a failed connection or a connection closed after the
// request went out, and which outcomes a GET or HEAD request is tried again
// after.
#pragma once

#include <cstdint>

#include "veilmark/update_client/http_transport.hpp"

namespace veilmark::update_client {

// The kind of a WinHTTP or Winsock error code (Other for every code the
// table does not name).
TransportFailure::Kind failure_kind_for_code(std::uint32_t code);

// Whether a GET or HEAD request is tried again after this failure.
bool retried_after(const TransportFailure& failure);

// Whether a GET or HEAD request is tried again after a reply with this status.
bool retried_after_status(std::uint16_t status);

}  // namespace veilmark::update_client
