// The platform-neutral half of random names: the characters drawn from the
// random bytes.
#include "runner/platform/random_name.hpp"

namespace runner {

std::string random_name(const std::string& prefix, std::size_t length) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned alphabet_size = sizeof(alphabet) - 1;
    // Bytes at or above the largest multiple of 62 are dropped so that
    // every character is equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet_size;
    std::string name = prefix;
    unsigned char buffer[32];
    while (name.size() < prefix.size() + length) {
        fill_random_bytes(buffer, sizeof buffer);
        for (unsigned char byte : buffer) {
            if (byte >= limit) continue;
            name += alphabet[byte % alphabet_size];
            if (name.size() == prefix.size() + length) break;
        }
    }
    return name;
}

}  // namespace runner
