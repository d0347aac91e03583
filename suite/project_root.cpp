// Compiled once per program variant, each with its own root.
#include "suite/project_paths.hpp"

namespace golden {

std::filesystem::path project_root() { return path_from_utf8(GOLDEN_PROJECT_ROOT); }

}  // namespace golden
