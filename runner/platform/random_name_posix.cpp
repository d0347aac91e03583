#include "runner/platform/random_name.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace runner {

// The kernel's random source, or the library's device when the kernel lacks
// the call.
void fill_random_bytes(unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::getrandom(data, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::random_device device;
            for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(device());
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace runner
