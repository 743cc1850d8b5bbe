// Windows that their program showed again after a hide of core's, where
// nothing told at the time whether that hide had landed (the system's
// reports of it came within a tick of it, or Wine's looks missed it), and
// that have stayed shown since while their program kept answering
// messages, for the settle time (CommandsOnTheirWay::left_in_doubt). Until
// then their records stay, as a window hidden with no record is lost; from
// then on the program has the last word.
#pragma once

#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

// Lets them go (let_go_of_shown_window): their records go, and a show
// follows core's hide, should a program far behind in its messages still
// hold it, so that each window ends as its program left it. A window that
// shows as hidden by now (back as a taskbar button only, or hidden again)
// keeps its record, and gets no command. True when a record went (the
// caller updates recovery.json and the tray).
bool let_go_of_windows_left_in_doubt(HiddenState& state, WindowOps& windows);

}  // namespace veilmark
