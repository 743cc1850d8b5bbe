// The agent's ends of the input-hook thread and of the pipe requests.
// Windows only.
#pragma once

#include <optional>

#include "veilmark/core/input/input_hooks.hpp"
#include "veilmark/core/ipc/ipc_request.hpp"

namespace veilmark {

struct AgentLinks {
    // The thread "veilmark-input-hooks"; none when it could not start.
    std::optional<InputHookThread> hooks;
    // The agent's end of the pipe requests.
    std::optional<IpcRequestReceiver> requests;

    const InputHookThread* hook_thread() const { return hooks ? &*hooks : nullptr; }
};

}  // namespace veilmark
