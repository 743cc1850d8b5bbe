// Letting a window go back to its program, which has shown it: its records
// go, and a show follows core's commands to it.
//
// What core knows of a window cannot always tell whether a hide of core's
// still waits in its program's queue: a program may change its window
// while core's commands wait there (a handler that hides and shows it to
// refresh its taskbar button, a message sent to it, which is served before
// posted ones), and a reading may then take the program's change for the
// hide landing. So the show goes every time: a hide still queued lands
// before it, and the window ends on screen, not hidden with no record. The
// show (SW_SHOWNA) changes nothing of a window that shows, and activates
// nothing.
#pragma once

#include <cstdint>

#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/window_batch.hpp"

namespace veilmark {

// Drops the window's records, and gives the show through `shows` (posted
// and counted like every command, never waited for here) when core gave
// the window a command: a record that is not in skip mode, or commands
// still counted on their way. With nothing counted on its way, the show is
// counted behind a hide that may still be: until that is settled the
// window is to show, so that its process is not frozen should such a hide
// land first. True when a record went.
bool let_go_of_shown_window(HiddenState& state, WindowOps& windows, WindowBatch& shows, std::int64_t hwnd);
// The show alone, for a window of process `pid` whose records have gone
// already.
void show_behind_cores_commands(HiddenState& state, WindowOps& windows, WindowBatch& shows, std::int64_t hwnd,
                                std::uint32_t pid);

}  // namespace veilmark
