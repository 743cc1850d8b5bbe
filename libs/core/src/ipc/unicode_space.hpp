// White space in the Unicode sense (the White_Space property), as the pipe's
// line handling trims and skips it. Input is valid UTF-8.
#pragma once

#include <string_view>

namespace veilmark::ipc_detail {

bool is_unicode_space(char32_t c);
// The text without the white space at its end.
std::string_view trim_end_unicode_space(std::string_view text);
// Empty or white space only.
bool is_blank(std::string_view text);

}  // namespace veilmark::ipc_detail
