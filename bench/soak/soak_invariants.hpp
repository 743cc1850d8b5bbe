// Invariants 2 and 3: what must hold when core answers the end of the
// session, and once it has quit at the end of a sequence.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "soak_core.hpp"
#include "soak_helpers.hpp"
#include "soak_report.hpp"

namespace veilmark::soak {

// Right after WM_QUERYENDSESSION returned: nothing left to recover, every
// window of every helper shows (but the slow one's and those of a helper in
// its hang: their restores may still be on their way), and nothing is
// suspended (every heartbeat moves, the windowless child's too).
std::optional<Failure> check_session_return(HelperSet& helpers, const ProgramFolder& folder);

// Every window of every living helper shows within `limit` (restores still
// landing), and helpers told to end have ended; `what` names the invariant.
std::optional<Failure> check_windows_back(HelperSet& helpers, std::chrono::milliseconds limit, const std::string& what);

// After core quit at the end of a sequence: every window back (within a
// generous bound), nothing suspended, no recovery file.
std::optional<Failure> check_after_quit(HelperSet& helpers, const ProgramFolder& folder);

}  // namespace veilmark::soak
