/*
 * Joins the program name and the quoted arguments into one line, with a single space before each
 * argument.
 */
#include "runner/platform/command_line.hpp"

namespace runner {

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line = program.empty() || program.find_first_of(" \t") != std::string_view::npos
                           ? "\"" + std::string(program) + "\""
                           : std::string(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quote_command_line_argument(std::string_view(argument));
    }
    return line;
}

}  // namespace runner
