// Process effects that a hide holds back while windows it sent away still
// show: a slow or hung program has not acted on its hides yet, and freezing,
// throttling or muting it then would leave its windows on screen, white and
// not responding. They are applied once those windows have gone.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "veilmark/core/hiding/hiding_context.hpp"

namespace veilmark {

// The processes with a hidden record whose hide is still on its way and
// whose window still shows (exists under the recorded process and is not
// hidden; a reappeared window accepted minimized counts as hidden).
std::unordered_set<std::uint32_t> pids_with_windows_on_their_way(const HiddenState& state, WindowOps& windows);

// Applies each held effect whose process has no window on its way any more
// (recovery.json first, then the jobs: mute, efficiency on, settle, freeze,
// trim) and drops those whose process backs no hidden record any more or is
// gone. Returns whether anything was applied or dropped; the caller
// refreshes what shows the state.
bool settle_held_effects(HidingContext& context);

}  // namespace veilmark
