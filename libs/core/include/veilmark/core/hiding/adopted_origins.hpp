// For frozen and throttled processes taken over from recovery.json, which
// hidden windows' processes brought them in: the file keeps the records but
// not where they came from, so a release after a restart would otherwise
// give back only the released processes themselves.
#pragma once

#include "veilmark/common/config.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/process_queries.hpp"

namespace veilmark {

// Fills the frozen and efficiency origins of `state` anew from its hidden
// records and effect records: a record reached by the scope of the
// processes behind the hidden windows (power_scope for freezing,
// efficiency_scope for efficiency mode, as the processes stand now) is
// brought in by those that reach it; one that none reaches is given back
// only by a release of its own process or by a show. Looks at the
// processes only when there is something to attribute.
void rebuild_scope_origins(HiddenState& state, const Setting& setting, ProcessQueries& processes);

}  // namespace veilmark
