#include "commands/shell_open.hpp"

namespace veilmark::config {

// The host build has no shell to hand a target to: it reports the shell's
// "out of resources" result, 0.
std::expected<void, std::string> shell_open(const std::string& /*target*/) {
    return std::unexpected(shell_open_failure(0));
}

}  // namespace veilmark::config
