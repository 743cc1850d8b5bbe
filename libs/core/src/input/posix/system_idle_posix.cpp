#include "veilmark/core/input/idle_check.hpp"

namespace veilmark {

// No input idle time on the host build.
std::uint32_t system_idle_milliseconds() { return 0; }

}  // namespace veilmark
