/*
 * Decides whether a pipe's server process is accepted. A known answer about its image decides on
 * its own; otherwise the pipe must be owned by the current user, administrators or system, and an
 * unknown owner is refused.
 */
#include "veilmark/core/ipc/server_check.hpp"

namespace veilmark {

bool pipe_server_accepted(const PipeServerFacts& facts) {
    if (facts.image_is_core) return *facts.image_is_core;
    if (!facts.owner) return false;
    switch (*facts.owner) {
        case PipeOwner::current_user:
        case PipeOwner::administrators:
        case PipeOwner::system:
            return true;
        case PipeOwner::other:
            return false;
    }
    return false;
}

}  // namespace veilmark
