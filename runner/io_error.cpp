/*
 * Turns an errno value into an IoError that owns a copy of strerror's text.
 */
#include "runner/io_error.hpp"

#include <cstring>
#include <string>

namespace runner {

IoError IoError::from_errno(int error_number) {
    return IoError(std::string(std::strerror(error_number)) + " (os error " +
                   std::to_string(error_number) + ")");
}

}  // namespace runner
