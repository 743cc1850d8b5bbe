// Reading the facts of client_check.hpp from the system.
#pragma once

#include <cstdint>
#include <functional>

#include "veilmark/core/ipc/client_check.hpp"

namespace veilmark {

// Reads this process's elevation and folder once; the function returned
// reads a client's elevation and image path by process id.
std::function<PipeClientFacts(std::uint32_t client_pid)> system_client_facts();

}  // namespace veilmark
