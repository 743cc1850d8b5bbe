#include "veilmark/core/effects/process_identity.hpp"

#include "veilmark/core/targets/system_processes.hpp"

namespace veilmark {

std::int64_t process_created_at(std::uint32_t pid) {
    const auto times = process_times(pid);
    // A process that has ended but is still held open by someone is gone.
    if (!times || times->exited) return 0;
    return times->started_ms;
}

}  // namespace veilmark
