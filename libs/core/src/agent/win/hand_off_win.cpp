/*
 * Asks a running core over the named pipe to open the settings, with a single attempt; true only
 * when the reply is Ok.
 */
#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/core/agent/core_main.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"

namespace veilmark {

bool hand_off_open_settings(std::string_view pipe_name) {
    PipeClient client = pipe_client_default();
    client.path = std::string(pipe_name);
    client.attempts = 1;
    const auto reply = send_command(client, Command(Command::OpenSettings{}));
    return reply && reply->is<Response::Ok>();
}

}  // namespace veilmark
