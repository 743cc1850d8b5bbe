#include "veilmark/update_client/transport_outcomes.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace veilmark::update_client {

namespace {

using Kind = TransportFailure::Kind;

struct OutcomeRow {
    Kind kind;
    bool retried;  // for GET and HEAD; other methods are sent once
    std::initializer_list<std::uint32_t> codes;
};

// WinHTTP reports its own codes (120xx); under some systems the raw Winsock
// code of the socket comes through instead (100xx), and it means the same.
const std::array<OutcomeRow, 5> kOutcomes{{
    {Kind::TimedOut, true, {12002 /* WinHTTP time-out */, 10060 /* WSAETIMEDOUT */}},
    {Kind::ConnectFailed, true,
     {12029 /* cannot connect */, 12007 /* name not resolved */, 10061 /* WSAECONNREFUSED */}},
    {Kind::ClosedAfterSend, false, {12030 /* connection aborted */, 10054 /* WSAECONNRESET */}},
    {Kind::ReplyTooLarge, false, {}},
    {Kind::Other, false, {}},
}};

constexpr std::array<std::uint16_t, 3> kRetriedStatuses{502, 503, 504};

}  // namespace

TransportFailure::Kind failure_kind_for_code(std::uint32_t code) {
    for (const OutcomeRow& row : kOutcomes) {
        if (std::ranges::find(row.codes, code) != row.codes.end()) return row.kind;
    }
    return Kind::Other;
}

bool retried_after(const TransportFailure& failure) {
    // Once the reply's head has arrived the request has reached the service.
    if (failure.head_received) return false;
    for (const OutcomeRow& row : kOutcomes) {
        if (row.kind == failure.kind) return row.retried;
    }
    return false;
}

bool retried_after_status(std::uint16_t status) { return std::ranges::find(kRetriedStatuses, status) != kRetriedStatuses.end(); }

}  // namespace veilmark::update_client
