// Whether the process serving the pipe may be trusted as core. Any program of
// the user can create a pipe of the same name before core does; the client
// must not hand it commands or take its replies for core's.
#pragma once

#include <optional>

namespace veilmark {

// Who owns the pipe object.
enum class PipeOwner { current_user, administrators, system, other };

// What the client learned about the far end of the pipe.
struct PipeServerFacts {
    // Whether the server's executable is one of the programs accepted as core,
    // compared as files; none when the server's image could not be read (an
    // elevated core seen from a non-elevated program).
    std::optional<bool> image_is_core;
    // None when the owner could not be read.
    std::optional<PipeOwner> owner;
};

// A readable image decides alone; an unreadable one is accepted when the pipe
// belongs to the current user, the Administrators group or SYSTEM.
bool pipe_server_accepted(const PipeServerFacts& facts);

}  // namespace veilmark
