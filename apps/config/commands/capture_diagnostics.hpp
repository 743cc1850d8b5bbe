// What a finished key capture says about its hook: the one log line written
// when the capture is stopped by the page or by focus loss. Counts only:
// no key of the capture ever reaches the log.
#pragma once

#include <cstdint>
#include <string>

#include "veilmark/core/log/log.hpp"

namespace veilmark::config {

struct CaptureDiagnosis {
    LogLevel level = LogLevel::Debug;
    std::string text;
};

// `calls`: hook calls of the capture; `passed`: those let through because the
// settings window was not in front; `foreground_pid`: the process of the
// window in front now (0 for none).
CaptureDiagnosis capture_diagnosis(std::uint32_t calls, std::uint32_t passed, std::uint32_t foreground_pid);

// Writes the diagnosis (warnings without a place).
void log_capture_diagnosis(const CaptureDiagnosis& diagnosis);

}  // namespace veilmark::config
