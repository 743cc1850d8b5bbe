// Starting the settings program from core's own start-up paths (a second
// start whose hand-off failed, the first start after a version change),
// without releasing windows and without a page. Windows only.
#pragma once

namespace veilmark {

// Locates the settings program beside core and starts it without arguments
// and without waiting; false when none is found or the start fails.
bool start_settings_program_directly();

// The same for the first start after a version change, with its own log lines.
void start_settings_program_after_version_change();

}  // namespace veilmark
