// Reading a whole file into memory.
#pragma once

#include <string>

#include "runner/io_error.hpp"

namespace runner {

// Every byte of the file, unchanged. The file is opened close-on-exec, so a
// child started meanwhile by another thread never inherits it. Only a
// regular file is read: anything else (a FIFO, a device, a folder) is an
// error at once, whose description says what the file is.
Expected<std::string> read_whole_file(const std::string& utf8_path);

}  // namespace runner
