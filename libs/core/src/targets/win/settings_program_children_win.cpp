/*
 * Takes a fresh process snapshot and returns the direct children of running settings programs.
 */
#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/targets/target_selection.hpp"

namespace veilmark {

std::vector<std::uint32_t> live_settings_program_children() {
    return settings_program_children(snapshot_processes(), process_start_time_ms);
}

}  // namespace veilmark
