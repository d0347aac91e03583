// Starting a child process with its three standard streams piped, and
// collecting what it wrote and how it ended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/io_error.hpp"

namespace runner {

struct ProcessCommand {
    // A path (relative ones against the working directory), or, with
    // search_path, a bare program name looked up the platform's usual way
    // (on Windows, in the folders of PATH first).
    std::string program;
    bool search_path = false;
    std::vector<std::string> arguments;  // after the program name
    // Set on top of the inherited environment, replacing same-named ones.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessResult {
    // The exit code, or nothing when the process ended without one
    // (killed by a signal).
    std::optional<int> exit_code;
    std::string standard_output;
    std::string standard_error;
};

// Starts the command in the caller's working directory with standard input
// a pipe that is closed unwritten, drains standard output and standard error
// to their ends on two threads of their own (each calls reader_start first,
// when given), waits for the process with no time limit and answers its
// exit and bytes. A stream whose read fails comes back empty. The error
// answer, for a process that could not be started or waited for, carries
// the error's kind, system code and message.
Expected<ProcessResult> run_process(const ProcessCommand& command,
                                    const std::function<void()>& reader_start = {});

// What the platform appends to an executable's file name: ".exe" or nothing.
std::string_view executable_suffix();

}  // namespace runner
