// Windows command lines built from a program path and argument texts, so
// that the started program reads back exactly the arguments given.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace veilmark {

// Appends one argument, quoted when it is empty or holds a blank, a tab, a
// line break or a double quote, with backslashes doubled where the C
// runtime's parser would otherwise read them as escapes.
void append_command_line_argument(std::string& line, std::string_view argument);

// The program path in double quotes, then each argument after a blank.
std::string command_line(std::string_view program, std::span<const std::string> arguments);

}  // namespace veilmark
