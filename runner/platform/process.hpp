// Starting a child process with its three standard streams piped, in a
// group of its own, and collecting what it wrote and how it ended.
#pragma once

#include <chrono>
#include <cstddef>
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
    // How long the start may take in all, from the start to the process's
    // exit and the end of both streams; none waits as long as it takes.
    std::optional<std::chrono::nanoseconds> time_limit;
    // How long the streams are still read once the process has exited:
    // whatever it started may hold them open for as long as it lives.
    std::chrono::nanoseconds grace_period = std::chrono::seconds(1);
    // Written to the child's standard input, which is then closed; empty
    // closes it unwritten.
    std::string standard_input;
    // The most bytes kept of each stream.
    std::size_t output_limit = std::size_t{1} << 30;
};

struct ProcessResult {
    // The exit code, or nothing when the process ended without one
    // (killed by a signal, or stopped at the time limit).
    std::optional<int> exit_code;
    std::string standard_output;
    std::string standard_error;
    // The start did not end within its time limit: the process and
    // everything in its group were killed, and the streams hold what was
    // read until then.
    bool timed_out = false;
    // The run's shutdown (stop_running_processes) began before this start
    // ended, and the process did not exit by itself with an exit code: it
    // was killed by the shutdown, or never started. What came back says
    // nothing of the tool. On Windows, where a killed process has an exit
    // code too, every start that ends after the shutdown began counts.
    bool stopped = false;
};

// Starts the command in the caller's working directory, in a process group
// (on Windows, a Job object) of its own, with standard input a pipe that gets
// the command's input on a thread of its own and is then closed. Two
// reader threads drain standard output and standard error while the
// caller waits for the process; once it has exited, the
// streams are read until their end or until the grace period has passed,
// whichever comes first. A stream whose read fails comes back empty. At the
// time limit the whole group is killed and the result says so.
//
// A start refused or killed because the run is stopping answers a result
// with `stopped` set, not an error.
//
// The error answer, for a process that could not be started or waited for,
// carries the error's kind, system code and message; a stream that cannot
// be kept (out of memory, or beyond output_limit) is an error naming the
// stream, after the group has been killed.
Expected<ProcessResult> run_process(const ProcessCommand& command);

// Kills every group of a start that has not ended, and refuses every start
// from then on. A start racing with it is either refused or killed; either
// way its result says `stopped`. Callable
// from any thread, and on POSIX from a signal handler (async-signal-safe).
void stop_running_processes() noexcept;

// Puts the child-exit signal back to its default action. A parent that
// ignores it (some supervisors start programs that way) passes that on,
// and then the system reaps every child before it can be waited for, and
// before its group can safely be killed. Call it at start.
void reset_child_exit_signal();

// What the platform appends to an executable's file name: ".exe" or nothing.
std::string_view executable_suffix();

}  // namespace runner
