/*
 * Builds a Windows command line whose arguments parse back unchanged under the usual argv quoting
 * rules.
 */
#include "veilmark/core/shell/command_line.hpp"

namespace veilmark {

void append_command_line_argument(std::string& line, std::string_view argument) {
    // A nonempty argument with no white space or quote goes in bare, while an empty one becomes a
    // pair of quotes.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote, so a\"b
            // becomes "a\\\"b".
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, '\\');
    line.push_back('"');
}

std::string command_line(std::string_view program, std::span<const std::string> arguments) {
    // The program name is read up to its closing quote, without escapes.
    std::string line = "\"" + std::string(program) + "\"";
    for (const std::string& argument : arguments) {
        line.push_back(' ');
        append_command_line_argument(line, argument);
    }
    return line;
}

}  // namespace veilmark
