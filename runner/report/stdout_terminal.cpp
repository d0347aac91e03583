/*
 * Builds the terminal for standard output from the process environment: a description that is
 * found moves into a described terminal, and an empty lookup result leads to the console.
 */
#include "runner/report/stdout_terminal.hpp"

#include "runner/platform/console.hpp"
#include "runner/report/console_terminal.hpp"
#include "runner/report/described_terminal.hpp"
#include "runner/report/terminal_lookup.hpp"

namespace runner {

std::unique_ptr<Terminal> make_stdout_terminal() {
    if (auto description = find_terminal_description(TerminalEnvironment::from_process()))
        return std::make_unique<DescribedTerminal>(std::move(*description));
    return std::make_unique<ConsoleTerminal>(open_stdout_console());
}

}  // namespace runner
