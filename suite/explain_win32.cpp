/*
 * Supplies Windows' temporary-folder variables and the wording for their fallback.
 */
#include "suite/explain.hpp"

namespace golden {

std::vector<const char*> temp_folder_variables() { return {"TMP", "TEMP", "USERPROFILE"}; }

std::string_view temp_folder_fallback() { return "the Windows folder"; }

}  // namespace golden
