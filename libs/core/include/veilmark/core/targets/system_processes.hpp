// Process names and parents read from the running system. Windows only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark {

// One Toolhelp snapshot of all processes; empty when the system refuses it.
ProcessSnapshot snapshot_processes();

// The executable file name of a process: from its image path, or when that
// cannot be read from a process snapshot; empty for id 0 (without a
// snapshot) and for a process the snapshot does not know.
std::string process_name(std::uint32_t pid);

// The image path of a process, empty when it cannot be read.
std::string process_image_path_or_empty(std::uint32_t pid);

// When a process started, and whether it has ended since (a process that has
// exited but is still held open by someone).
struct ProcessTimes {
    std::int64_t started_ms = 0;  // milliseconds since 1970
    bool exited = false;
};

// The times of a process; none for id 0, when it cannot be opened for limited
// query access or the query fails.
std::optional<ProcessTimes> process_times(std::uint32_t pid);

// When the process started, in milliseconds since 1970 (also for one that
// has exited but is still held open); none when process_times has none.
std::optional<std::int64_t> process_start_time_ms(std::uint32_t pid);

}  // namespace veilmark
