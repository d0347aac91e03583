#include "runner/platform/random_name.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <random>

namespace runner {

// The system's preferred random source, or the library's device should that
// fail.
void fill_random_bytes(unsigned char* data, std::size_t size) {
    if (size <= ULONG_MAX &&
        BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, data, static_cast<ULONG>(size),
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return;
    std::random_device device;
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(device());
}

}  // namespace runner
