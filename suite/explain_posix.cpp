/*
 * Names TMPDIR and /tmp for explain_home_failure on POSIX systems.
 */
#include "suite/explain.hpp"

namespace golden {

std::vector<const char*> temp_folder_variables() { return {"TMPDIR"}; }

std::string_view temp_folder_fallback() { return "/tmp"; }

}  // namespace golden
