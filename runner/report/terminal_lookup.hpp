// Finding the terminal description for the terminal named by TERM.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/io_error.hpp"
#include "runner/report/terminal_description.hpp"

namespace runner {

// The environment the lookup reads, so that tests can give their own.
struct TerminalEnvironment {
    std::optional<std::string> term;           // TERM
    std::optional<std::string> terminfo;       // TERMINFO
    std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
    std::optional<std::string> msyscon;        // MSYSCON
    std::optional<std::string> home;           // the user's home directory

    static TerminalEnvironment from_process();
};

// The directories searched for descriptions, in order.
std::vector<std::string> terminfo_directories(const TerminalEnvironment& environment);

// The description for TERM, with the reason when there is none. TERM unset
// is a failure like any other here.
Expected<TerminalDescription> lookup_terminal_description(const TerminalEnvironment& environment);

// The description to drive standard output with: the one found for TERM,
// else the built-in one when MSYSCON names mintty, else none. Nothing at
// all when TERM is unset or not Unicode.
std::optional<TerminalDescription> find_terminal_description(
    const TerminalEnvironment& environment);

// The description used under mintty when TERM names no known terminal.
TerminalDescription mintty_description();

}  // namespace runner
