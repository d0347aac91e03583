#include <cstdlib>

#include "murl/platform.hpp"

namespace murl {

// POSIX streams are bytes already.
void use_binary_streams() {}

std::filesystem::path environment_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace murl
