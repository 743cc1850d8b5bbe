#include "veilmark/core/effects/process_identity.hpp"

namespace veilmark {

// The host build has no foreign processes to act on.
std::int64_t process_created_at(std::uint32_t) { return 0; }

}  // namespace veilmark
