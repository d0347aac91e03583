// The process's standard streams, written straight to the system.
#pragma once

#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

enum class StdStream { Out, Err };

// Writes every byte to the stream, retrying interrupted writes. No lock:
// callers that share a stream take its lock (see exec/capture.hpp).
Status write_std(StdStream stream, std::string_view bytes);

// The platform's terminal test on the standard output handle.
bool stdout_is_terminal();

// A closed standard output must show up as a failed write, not a signal.
void ignore_broken_pipe_signal();

}  // namespace runner
