// Random names for new files and directories, drawn from the system's
// random source.
#pragma once

#include <cstddef>
#include <string>

namespace runner {

// prefix followed by length characters drawn from A-Z, a-z and 0-9 by the
// system's random source.
std::string random_name(const std::string& prefix, std::size_t length);

// Fills the buffer from the system's random source, or from the library's
// random device should the system's fail. The randomness of the names.
void fill_random_bytes(unsigned char* data, std::size_t size);

}  // namespace runner
