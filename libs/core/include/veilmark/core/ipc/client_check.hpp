// Which pipe clients may run the privileged commands: registering an elevated
// autostart task and showing or hiding windows by handle. The pipe lets a
// non-elevated settings program reach an elevated core, so any other
// non-elevated program of the user could reach it too; such a program must
// not borrow core's rights for those commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {

// What the server knows about itself and the process at the other end.
struct PipeClientFacts {
    bool server_elevated = false;
    // None when the client's token could not be read.
    std::optional<bool> client_elevated;
    // The client's full image path; none when it could not be read.
    std::optional<std::string> client_image;
    // The folder of core's own executable.
    std::string server_folder;
};

// True for every client of a non-elevated core, for an elevated client, and
// for the settings program ("config.exe" or "veilmark-config.exe") started
// from core's own folder. Names and folders are compared ignoring ASCII case;
// "\" and "/" both separate folders.
bool client_may_run_privileged(const PipeClientFacts& facts);

// Whether the command needs a privileged client: `set_autostart` with
// `enabled` and `admin` true (a removal needs none), `release_windows` and
// `adopt_windows`.
bool command_needs_privileged_client(const Command& command);

}  // namespace veilmark
