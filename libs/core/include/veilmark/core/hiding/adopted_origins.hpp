// For frozen and throttled processes taken over from recovery.json, which
// hidden windows' processes brought them in, so that a release after a
// restart gives back what the scope of the released windows took with
// them. The file records this for the hide that did it; a file of an
// earlier version does not, and neither does one written by a hide that
// had not decided it yet: those are worked out again by the scope.
#pragma once

#include "veilmark/common/config.hpp"
#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/process_queries.hpp"

namespace veilmark {

// Sets the frozen and efficiency origins of `state` to those `file`
// records for the frozen and throttled records `state` holds; records the
// file says nothing of get no entry.
void take_recorded_origins(HiddenState& state, const Snapshot& file);

// Fills in the origins of the frozen and throttled records that have no
// entry yet: a record reached by the scope of the processes behind the
// hidden windows (power_scope for freezing, efficiency_scope for
// efficiency mode, as the processes stand now) is brought in by those that
// reach it; one that none reaches is given back only by a release of its
// own process or by a show. Entries already there are kept as they are.
// Looks at the processes only when there is something to attribute.
void rebuild_scope_origins(HiddenState& state, const Setting& setting, ProcessQueries& processes);

}  // namespace veilmark
