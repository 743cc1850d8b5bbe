// Helper program: sends one command to the running Veilmark.exe over its
// pipe and prints the reply line, for scripts/send-core.sh.
//
//   pipe_send.exe <command>      e.g. get_status, hide, show, toggle, quit
//
// The command is sent as {"cmd":"<command>"}. The server must be the
// Veilmark.exe beside this program (the product's own client check). A reply
// that does not come within 10 s ends the call. Exit code 0 for a reply
// (printed as it came), 1 when the pipe failed, 2 for a bad command.
#include <cstdio>
#include <string>

#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pipe_send.exe <command>\n");
        return 2;
    }
    const std::string name = argv[1];
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) {
            std::fprintf(stderr, "pipe_send: a command is lower-case letters and _\n");
            return 2;
        }
    }
    auto command = veilmark::Command::deserialize("{\"cmd\":\"" + name + "\"}");
    if (!command) {
        std::fprintf(stderr, "pipe_send: %s\n", command.error().text().c_str());
        return 2;
    }
    // The defaults: about a second of tries to open the pipe, then at most
    // 10 s for the reply.
    const veilmark::PipeClient client = veilmark::pipe_client_default();
    auto reply = veilmark::send_command(client, *command);
    if (!reply) {
        std::fprintf(stderr, "pipe_send: %s\n", reply.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", reply->serialize().c_str());
    std::fflush(stdout);
    return 0;
}
