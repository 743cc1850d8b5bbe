// The settings program's whole life: logging, single instance, the page
// server, the window (a browser app window, or headless in test mode) and
// the UI loop. Returns the process exit code.
#pragma once

namespace veilmark::config {

int run_settings_app();

}  // namespace veilmark::config
