// What the stand-in asks of the system beyond the standard library.
#pragma once

#include <filesystem>

namespace murl {

// Standard input, output and error carry bytes unchanged: no line ends are
// turned and no end-of-file character is honoured.
void use_binary_streams();

// The variable's value as a path, or an empty path when it is unset.
std::filesystem::path environment_path(const char* name);

}  // namespace murl
