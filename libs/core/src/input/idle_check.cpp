/*
 * Decides when the automatic hide is due: after auto_hide_time minutes without input, unless it is
 * disabled, set to zero, or something is already hidden.
 */
#include "veilmark/core/input/idle_check.hpp"

namespace veilmark {

std::uint32_t idle_milliseconds(std::uint64_t now_tick_ms, std::uint32_t last_input_tick_ms) {
    // The subtraction is unsigned 32-bit and wraps across tick rollover. Example: now 0x100000005
    // truncates to 5, and last 0xFFFFFFFE gives 7.
    return static_cast<std::uint32_t>(now_tick_ms) - last_input_tick_ms;
}

bool idle_hide_due(const Setting& setting, bool any_hidden_record, std::uint32_t idle_ms) {
    if (!setting.auto_hide_enabled) return false;
    if (setting.auto_hide_time == 0 || any_hidden_record) return false;
    return static_cast<std::uint64_t>(setting.auto_hide_time) * 60000u <= idle_ms;
}

void check_idle(const Setting& setting, bool any_hidden_record, const std::function<void()>& hide) {
    if (!setting.auto_hide_enabled) return;
    if (idle_hide_due(setting, any_hidden_record, system_idle_milliseconds()) && hide) hide();
}

}  // namespace veilmark
