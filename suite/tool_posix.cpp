#include "suite/tool.hpp"

namespace golden {

// bash and everything else the suite starts by name come with the system.
std::string_view install_advice(const std::filesystem::path&) { return {}; }

}  // namespace golden
