// An output object over standard output that may be able to colour text.
#pragma once

#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

// Colour numbers in the standard order; 8 to 15 are the bright variants.
namespace colour {
inline constexpr int black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6,
                     white = 7;
}

class Terminal {
public:
    virtual ~Terminal() = default;
    virtual Status write(std::string_view bytes) = 0;
    virtual Status flush() = 0;
    // Answer whether the switch was applied; not applied is no error.
    virtual Expected<bool> set_foreground(int colour) = 0;
    virtual Expected<bool> reset_colours() = 0;
};

}  // namespace runner
