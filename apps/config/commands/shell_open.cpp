/*
 * Builds the error text that shell_open returns when the shell answers 32 or less.
 */
#include "commands/shell_open.hpp"

namespace veilmark::config {

std::string shell_open_failure(long long code) {
    return "打开失败（ShellExecute 返回 " + std::to_string(code) + "）";
}

}  // namespace veilmark::config
