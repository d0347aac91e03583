// Reading a whole file into memory.
#pragma once

#include <string>

#include "runner/io_error.hpp"

namespace runner {

// Every byte of the file, unchanged. The file is opened close-on-exec, so a
// child started meanwhile by another thread never inherits it.
Expected<std::string> read_whole_file(const std::string& utf8_path);

}  // namespace runner
