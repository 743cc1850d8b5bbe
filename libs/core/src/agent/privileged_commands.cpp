/*
 * Returns a refusal text only when the command needs a privileged client and this client is not
 * one; nullopt means the command may run.
 */
#include "veilmark/core/agent/privileged_commands.hpp"

#include "agent/text_format.hpp"

#include "veilmark/core/ipc/client_check.hpp"

namespace veilmark {

std::optional<std::string> privileged_command_refusal(const Command& command, bool client_privileged) {
    if (client_privileged || !command_needs_privileged_client(command)) return std::nullopt;
    return format_text("已拒绝 {}：该命令只接受核心所在目录下的配置程序或以管理员身份运行的程序发出",
                       command.wire_name());
}

}  // namespace veilmark
