// The entry of Veilmark.exe: single instance, data folder, configuration,
// logging and the crash handler, then the agent. Windows only.
#pragma once

#include <string_view>

#include "veilmark/core/agent/startup_config.hpp"

namespace veilmark {

// Runs core to its end; the process then ends normally.
void core_main();

// Asks the running instance to open the settings: one {"cmd":"open_settings"}
// line over the pipe, one reply. Success only for an `ok` reply; a pipe that
// cannot be opened costs a 40 ms pause and no second attempt.
bool hand_off_open_settings(std::string_view pipe_name);

// The agent's whole life on this thread (start-up, message loop, teardown).
void run_agent(StartContext context);

}  // namespace veilmark
