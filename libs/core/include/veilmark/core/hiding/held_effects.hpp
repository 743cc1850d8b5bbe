// Process effects that a hide holds back while a window of their process
// is on screen or is to be by a command still on its way: a slow or hung
// program has not acted on its hides yet, a show given before is still to
// land, or the program shows a window of its own. Freezing, throttling or
// muting it then would leave its windows on screen, white and not
// responding. They are applied once none shows or is to show any more.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "veilmark/core/hiding/hiding_context.hpp"

namespace veilmark {

// Whether the process `pid` or one that brought its effect in by the scope
// (`origins`, none for an effect that no scope reaches, such as a mute) is
// among `pids`.
bool brought_in_by_any(std::uint32_t pid, const ScopeOrigins* origins, const std::unordered_set<std::uint32_t>& pids);

// The processes whose effects must wait: those with a visible top-level
// window, and those with a window that a command of core on its way is to
// show, even if only until a hide queued behind that show lands, or has yet
// to hide (the commands are looked at first).
std::unordered_set<std::uint32_t> processes_not_settled(HiddenState& state, WindowOps& windows);

// Sends the freeze of a process recorded in `frozen` (recovery.json names
// it by now), with a ticket of its own, followed by its trim when asked.
void send_freeze(HidingContext& context, const ProcRecord& record, bool enhanced, bool trim);

// The effects worker handed a freeze back: its process showed a window when
// its turn came, and nothing was applied. When it is the last freeze sent
// for a process still in `frozen`, the process leaves `frozen` and its
// freeze is held like any other (with its trim), to be sent again once no
// window of it shows; the caller rewrites recovery.json, which no longer
// names it. Returns whether anything changed (a stale or unknown hand-back
// changes nothing).
bool take_back_freeze(HiddenState& state, const FreezeHandedBack& handed_back);

// Drops each held effect that nothing backs any more (no process that
// brought it in, itself or its scope origins, backs a hidden record, or its
// process is gone), and applies each other one none of whose processes
// must wait (recovery.json first, then the jobs: mute, efficiency on,
// settle, freeze, trim). Returns whether anything was applied or dropped;
// the caller refreshes what shows the state.
bool settle_held_effects(HidingContext& context);

}  // namespace veilmark
