/*
 * Builds a function that reports, for a client process id, whether the client and this server run
 * elevated, along with the client's image path and the server's own folder. The server's facts are
 * read once when the function is made; each call copies them and adds the client's.
 */
#include "veilmark/core/ipc/client_facts.hpp"

#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {
namespace {

// Returns nullopt when the token cannot be opened or queried, so callers can tell "unknown" apart
// from "not elevated".
std::optional<bool> token_elevated(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::nullopt;
    UniqueHandle token(raw_token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return std::nullopt;
    return elevation.TokenIsElevated != 0;
}

}  // namespace

std::function<PipeClientFacts(std::uint32_t)> system_client_facts() {
    PipeClientFacts self;
    self.server_elevated = token_elevated(GetCurrentProcess()).value_or(false);
    self.server_folder = path_text(exe_dir());
    return [self](std::uint32_t pid) {
        PipeClientFacts facts = self;
        // pid 0 means the client is unknown, so only the server's facts are returned.
        if (pid == 0) return facts;
        // If the process cannot be opened, client_elevated keeps its copied value; the image path
        // is still looked up by pid.
        if (auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid)) {
            facts.client_elevated = token_elevated(process->get());
        }
        facts.client_image = process_image_path(pid);
        return facts;
    };
}

}  // namespace veilmark
