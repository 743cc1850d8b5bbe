// Windows that their program showed again while a hide of core's may still
// have been on its way to them (the system's reports of it came within a
// tick of the hide, so nothing told whether the hide had landed), and that
// have stayed shown, with no change seen, for the settle time
// (CommandsOnTheirWay::left_in_doubt). Until then their records stay, as a
// window hidden with no record is lost; from then on the program has the
// last word.
#pragma once

#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

// Lets them go: their records go, and a show follows core's hide, which a
// program held suspended may still carry out, so that each window ends as
// its program left it. Posted only, never waited for. True when a record
// went (the caller updates recovery.json and the tray).
bool let_go_of_windows_left_in_doubt(HiddenState& state, WindowOps& windows);

}  // namespace veilmark
