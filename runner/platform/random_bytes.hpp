// Bytes from the system's random source.
#pragma once

#include <cstddef>

namespace runner {

// Fills the buffer from the system's random source, or from the library's
// random device should the system's fail.
void fill_random_bytes(unsigned char* data, std::size_t size);

}  // namespace runner
