// Opening a folder, a file or a link with the shell's "open" verb.
#pragma once

#include <expected>
#include <string>

namespace veilmark::config {

// The target goes to the shell as the item to open, never as parameters.
// Fails with "打开失败（ShellExecute 返回 {code}）" when the shell answers 32 or
// less. Logs nothing.
std::expected<void, std::string> shell_open(const std::string& target);

// The failure text for a shell result.
std::string shell_open_failure(long long code);

}  // namespace veilmark::config
