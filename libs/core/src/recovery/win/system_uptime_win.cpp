/*
 * Milliseconds since boot, taken from GetTickCount64.
 */
#include <windows.h>

#include "veilmark/core/recovery/recovery_writer.hpp"

namespace veilmark {

std::uint64_t system_uptime_ms() { return GetTickCount64(); }

}  // namespace veilmark
