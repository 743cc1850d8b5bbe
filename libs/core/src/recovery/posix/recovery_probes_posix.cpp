// Hosts without Windows windows: no window exists and no process can be read.
#include "veilmark/core/recovery/recovery_liveness.hpp"

namespace veilmark {

RecoveryProbes system_recovery_probes() {
    return RecoveryProbes{
        [](std::int64_t) { return false; },
        [](std::int64_t) { return std::uint32_t{0}; },
        [](std::int64_t) { return false; },
        [](std::int64_t) { return std::string(); },
        [](std::uint32_t) { return std::string(); },
        [](std::uint32_t) { return std::int64_t{0}; },
    };
}

}  // namespace veilmark
