// The few process facts the fake update service takes from the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veilmark::fake_service {

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// Ends the process at once with this code when a fault escapes (instead of
// a crash dialog that never goes away).
void exit_on_fault();

// Blocks until the process `pid` has ended (at once when it is gone already
// or cannot be watched).
void wait_for_process_end(std::uint32_t pid);

}  // namespace veilmark::fake_service
