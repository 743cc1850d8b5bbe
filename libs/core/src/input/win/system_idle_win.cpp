/*
 * Reports how long the system has had no user input, measured from the last input tick.
 */
#include <windows.h>

#include "veilmark/core/input/idle_check.hpp"

namespace veilmark {

std::uint32_t system_idle_milliseconds() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    // A failed query reads as zero idle time.
    if (!GetLastInputInfo(&info)) return 0;
    return idle_milliseconds(GetTickCount64(), info.dwTime);
}

}  // namespace veilmark
