// Files: reading one whole, and writing one straight through to the system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

// Every byte of the file, unchanged. The file is opened close-on-exec, so a
// child started meanwhile by another thread never inherits it.
Expected<std::string> read_whole_file(const std::string& utf8_path);

// A file with no buffering of its own: every write is in the file when
// write() returns.
class OutputFile {
public:
    // Creates the file, or empties it when it exists. Opened close-on-exec.
    static Expected<OutputFile> create(const std::string& utf8_path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes every byte, or answers the first error.
    Status write(std::string_view bytes);

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace runner
