// The idle auto-hide check, run on every tick of the idle timer: when
// auto-hide is on and the user has not touched mouse or keyboard for the
// configured minutes, the windows are hidden (unless something is hidden
// already).
#pragma once

#include <cstdint>
#include <functional>

#include "veilmark/common/config.hpp"

namespace veilmark {

// Milliseconds since the last input, from the low 32 bits of the 64-bit tick
// and the 32-bit tick of the last input, so that the wrap of the 32-bit tick
// is harmless.
std::uint32_t idle_milliseconds(std::uint64_t now_tick_ms, std::uint32_t last_input_tick_ms);

// Whether this tick hides: auto-hide on, a non-zero time, no hidden record
// at all (skip-mode records included) and at least `auto_hide_time` minutes
// without input.
bool idle_hide_due(const Setting& setting, bool any_hidden_record, std::uint32_t idle_ms);

// The timer's handler: reads the idle time from the system (0 when it
// cannot be read) and calls `hide` when a hide is due.
void check_idle(const Setting& setting, bool any_hidden_record, const std::function<void()>& hide);

// The system's idle time in milliseconds, 0 when it cannot be read.
std::uint32_t system_idle_milliseconds();

}  // namespace veilmark
