// Bringing hidden windows back by their restore modes and undoing the
// process effects in their fixed order: unfreeze, windows, unmute,
// efficiency off, media.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veilmark/core/hiding/hiding_context.hpp"
#include "veilmark/core/hiding/trigger_source.hpp"

namespace veilmark {

// Restores every record and queues every undo job; all lists end empty
// and held effects are dropped. Its wait for the windows ends early when the
// owner gives everything back from within it (see HiddenState's
// restore_waiting): the outcome then says given_back.
ShowOutcome take_all_hidden(HidingContext& context);

// take_all_hidden, then logs, updates recovery.json, tells the owner and
// notifies when asked to (none of it when everything was given back from
// within its wait).
ShowOutcome show_all(HidingContext& context, TriggerSource source);

// show_all when something is hidden, else trigger_hide.
void toggle_hidden(HidingContext& context, TriggerSource source);

// Restores the windows and undoes the effects of these processes, and of the
// processes their scope brought in that no other hidden window's process
// still backs; the paused media and the flags stay. Returns the number of window records
// released (0 when everything was given back from within its wait: there is
// nothing more for the caller to do). Held effects of the released processes
// are dropped. The caller updates recovery.json and the tray. The windows of
// `also_show` that still exist are shown plainly in the same batch (windows
// hidden by someone else), so that a frozen or hung owner holds nothing up.
std::size_t release_pids(HidingContext& context, std::span<const std::uint32_t> pids,
                         std::span<const std::int64_t> also_show = {});

// Waits, within `limit`, until each of the windows is visible or gone: the
// windows of a restore that had not come round when its own wait ended (a
// program still frozen then), once their programs run again. Logs and
// returns false when some did not.
bool wait_until_shown(WindowOps& windows, std::span<const std::int64_t> hwnds, std::chrono::milliseconds limit);

// The log line of a restore (a warning when some stale record was not found
// again). At quit the agent calls it itself, only when shown or stale is non-zero.
void log_restore_outcome(TriggerSource source, const ShowOutcome& outcome);

// Mirrors the state into recovery.json (deleted when nothing is held).
void update_recovery_file(HidingContext& context);

}  // namespace veilmark
