// Process identity: a process id together with the process's creation time,
// so that an undo never reaches a newer process that was given a recycled id.
#pragma once

#include <cstdint>

namespace veilmark {

// Creation time of the process in milliseconds since 1970-01-01 UTC; 0 for
// pid 0, for a process that cannot be opened for limited query access, whose
// times cannot be read, or that has already ended. Always 0 off Windows.
std::int64_t process_created_at(std::uint32_t pid);

// The decision behind process_identity_matches, given the creation time read
// now: a process that is gone or unreadable (0) never matches; otherwise a
// record without a creation time (0) matches any live process, and a record
// with one matches only the same time.
constexpr bool identity_matches(std::int64_t expected, std::int64_t created_now) {
    return created_now != 0 && (expected == 0 || expected == created_now);
}

// Whether `pid` still names the process recorded with creation time
// `expected`. Checked before an unfreeze or an efficiency undo is queued.
bool process_identity_matches(std::int64_t expected, std::uint32_t pid);

}  // namespace veilmark
