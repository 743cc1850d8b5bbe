// Shortening a log text for the error report and the log upload: the first
// line, a note of how many lines were left out, and the last lines that fit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veilmark::config {

// Longest text, in bytes, that goes out unchanged.
inline constexpr std::size_t kLogUploadBudget = 2457;

// Texts of up to kLogUploadBudget bytes come back as they are. A longer one
// is split at line feeds (a carriage return before one is dropped, a final
// line feed makes no empty last line) and comes back as its first line and
// "\n", then, when lines were left out, "……（超出上报长度，已省略中间 {n} 行）"
// and "\n", then the longest run of last lines that keeps the first line's
// length + 58 + each kept line's length + 1 within the budget, joined by "\n".
std::string trim_log_for_upload(std::string_view text);

}  // namespace veilmark::config
