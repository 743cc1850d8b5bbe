#include "veilmark/core/targets/target_selection.hpp"

namespace veilmark {

// The host build has no process list of its own to look at.
std::vector<std::uint32_t> live_settings_program_children() { return {}; }

}  // namespace veilmark
