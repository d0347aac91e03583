// Failures of operations that had to succeed, shared by the checks and the
// sandbox below them both.
#pragma once

#include <string>
#include <string_view>

#include "runner/suite_api.hpp"

namespace golden {

// The message for an operation that failed where it had to succeed,
// followed by the error's diagnostic form.
std::string unexpected_error_message(std::string_view diagnostic);
[[noreturn]] void raise_unexpected_error(std::string_view diagnostic,
                                         runner::SourceLocation where);

}  // namespace golden
