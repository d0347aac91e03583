// Starting a child process with its three standard streams piped, in a
// group of its own, and collecting what it wrote and how it ended.
#pragma once

#include <string_view>

#include "runner/io_error.hpp"
#include "runner/platform/process_records.hpp"

namespace runner {

// Starts the command in the caller's working directory, in a process group
// (on Windows, a Job object) of its own, with standard input a pipe that
// gets standard_input and is then closed. The calling thread itself feeds
// standard input, drains standard output and standard error and waits for
// the process, all in one wait; once the process has exited, the streams
// are read until their end or until the grace period has passed, whichever
// comes first. A stream whose read fails comes back empty. At the time
// limit the whole group, and on Linux whatever descends from the process
// even outside its group, is killed and the result says so. What the
// process leaves running when it ends is stopped before the answer, which
// counts it (left_running). On Linux a watchdog, started with the first
// start, stops the running starts' trees when this process is killed
// outright; on Windows their Job objects do.
//
// The error answer, for a process that could not be started or waited for,
// carries the error's kind, system code and message; a stream that cannot
// be kept (out of memory, beyond output_limit, or beyond the run-wide
// budget for all captured output) is an error naming the stream, after the
// group has been killed.
Expected<ProcessResult> run_process(const ProcessCommand& command);

// Kills every group of a start that has not ended, and on Linux every
// process that descends from this one (what tools left running, including
// what left its group), and refuses every start from then on. A start racing with it is either refused or killed. Callable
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
