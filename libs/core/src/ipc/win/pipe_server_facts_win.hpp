// Reading what the system tells about the process serving a client pipe.
#pragma once

#include <windows.h>

#include <filesystem>
#include <span>

#include "veilmark/core/ipc/server_check.hpp"

namespace veilmark {

// The server's image (by GetNamedPipeServerProcessId) compared as a file with
// each of programs, and the owner of the pipe object.
PipeServerFacts read_pipe_server_facts(HANDLE pipe, std::span<const std::filesystem::path> programs);

}  // namespace veilmark
