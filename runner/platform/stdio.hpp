// The process's standard streams, written straight to the system.
#pragma once

#include <mutex>
#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

enum class StdStream { Out, Err };

// Writes every byte to the stream, retrying interrupted writes. No lock:
// callers that share a stream take its lock (below).
Status write_std(StdStream stream, std::string_view bytes);

// The process-wide locks of the real streams: whoever writes a stream that
// another thread may write too holds its lock, so that reports, failure
// reports and errors never mix within a line.
std::mutex& stdout_lock();
std::mutex& stderr_lock();
// write_std under the stream's lock, for reports and errors.
Status write_stdout(std::string_view bytes);
Status write_stderr(std::string_view bytes);

// The platform's terminal test on the standard output handle.
bool stdout_is_terminal();

// A closed standard output must show up as a failed write, not a signal;
// so must a file that reaches the size limit (SIGXFSZ on POSIX).
void ignore_broken_pipe_signal();

// Keeps the slots of standard input, output and error taken when the
// program was started with one of them closed, so that no file it opens
// later (the log file, a pipe to a child) can take a stream's place: the
// report must never land in the log file because standard output was
// closed. Writes to such a stream still fail, as on a closed one. Call it
// first thing, before anything is opened.
void hold_closed_standard_streams();

}  // namespace runner
