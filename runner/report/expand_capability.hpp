// Expansion of parameterized capability strings (the %-language of
// terminfo(5)) with numbers as the only kind of value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

// Expands the capability with up to nine parameters (missing ones are 0;
// extra ones are ignored). Variables start at 0 on every call. Padding
// specifications ("$<5>", "$<2*>", "$<1.5/>") are dropped, without delay. A malformed
// or unsupported sequence fails with a text saying why; a sequence cut off
// by the end of the string ends the expansion with what was produced.
// Widths and precisions are limited to 65535.
Expected<std::string> expand_capability(std::string_view capability,
                                        std::span<const std::int32_t> parameters);

}  // namespace runner
