// The help text of the command line, laid out from the option table.
#pragma once

#include <string>
#include <string_view>

namespace runner {

std::string help_text(std::string_view program_name);

}  // namespace runner
