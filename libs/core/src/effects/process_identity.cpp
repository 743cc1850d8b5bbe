/*
 * Tells whether a pid still names the process whose creation time was recorded.
 */
#include "veilmark/core/effects/process_identity.hpp"

namespace veilmark {

bool process_identity_matches(std::int64_t expected, std::uint32_t pid) {
    return identity_matches(expected, process_created_at(pid));
}

}  // namespace veilmark
