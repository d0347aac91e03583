// What the terminal description lookup asks of the host system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runner/io_error.hpp"

namespace runner::terminal_host {

// The variable's value, or nothing when it is not set. On POSIX the value is
// the raw bytes; on Windows it is UTF-8, and a value that is not valid
// UTF-16 counts as not set.
std::optional<std::string> environment_variable(const char* name);

// The user's home directory, when it can be known.
std::optional<std::string> home_directory();

// Whether something exists at the path (UTF-8), following links.
bool path_exists(const std::string& path);

// The first `max_bytes` bytes of the regular file at the path (UTF-8), or
// all of it when shorter. Anything that is not a regular file is an error,
// so a device or a pipe can never stall the reader.
Expected<std::string> read_file_prefix(const std::string& path, std::size_t max_bytes);

}  // namespace runner::terminal_host
