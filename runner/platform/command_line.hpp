// The command line a Windows program is started with: the one text that
// CreateProcessW passes on and the program's C runtime splits back into its
// arguments. The runner builds it here for its own starts, and the suite's
// replay scripts write the same text, so both give a tool the same words.
// Pure text work, the same on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner {

// One argument quoted so that the C runtime's split gives it back
// unchanged: bare when it holds no blank and no quote and is not empty;
// else in quotes, each quote escaped by a backslash, and the backslashes
// that end up before a quote (an escaped one or the closing one) doubled.
// Only ASCII characters count, so UTF-8 and UTF-16 text quote alike.
template <class Char>
std::basic_string<Char> quote_command_line_argument(std::basic_string_view<Char> argument) {
    const auto is_blank_or_quote = [](Char c) {
        // Newlines and vertical tabs split arguments for some runtimes
        // (those that follow isspace), so they are quoted too.
        return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('"');
    };
    bool bare = !argument.empty();
    for (const Char c : argument) bare = bare && !is_blank_or_quote(c);
    if (bare) return std::basic_string<Char>(argument);
    std::basic_string<Char> quoted(1, Char('"'));
    std::size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes count double only in front of a quote.
        quoted.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: the backslashes before it count double.
    quoted.append(backslashes * 2, Char('\\'));
    quoted += Char('"');
    return quoted;
}

// The whole line, as UTF-8: the program name first, in quotes when it is
// empty or holds a blank (it knows no escapes, so it must hold no quote:
// the caller refuses one), then each argument quoted as above.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace runner
