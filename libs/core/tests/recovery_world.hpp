// A scripted set of windows and processes that answers the recovery probes,
// for the tests that check or take over a recovery file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "veilmark/core/recovery/recovery_liveness.hpp"

namespace veilmark::testing {

struct RecoveryWorld {
    struct Window {
        std::uint32_t pid = 0;
        bool visible = false;
        std::string title;
    };
    struct Process {
        std::string name;
        std::int64_t created_at = 0;
    };
    std::map<std::int64_t, Window> windows;
    std::map<std::uint32_t, Process> processes;

    // Probes that read this world; it must outlive them.
    RecoveryProbes probes() const {
        return RecoveryProbes{
            [this](std::int64_t hwnd) { return windows.contains(hwnd); },
            [this](std::int64_t hwnd) { return windows.contains(hwnd) ? windows.at(hwnd).pid : 0u; },
            [this](std::int64_t hwnd) { return windows.contains(hwnd) && windows.at(hwnd).visible; },
            [this](std::int64_t hwnd) { return windows.contains(hwnd) ? windows.at(hwnd).title : std::string(); },
            [this](std::uint32_t pid) { return processes.contains(pid) ? processes.at(pid).name : std::string(); },
            [this](std::uint32_t pid) {
                return processes.contains(pid) ? processes.at(pid).created_at : std::int64_t{0};
            },
        };
    }
};

}  // namespace veilmark::testing
