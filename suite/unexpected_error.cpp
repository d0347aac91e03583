/*
 * Puts a fixed sentence before the diagnostic and raises the result as a failure at the location
 * its caller passes in.
 */
#include "suite/unexpected_error.hpp"

namespace golden {

std::string unexpected_error_message(std::string_view diagnostic) {
    return "an operation returned an error where success was required: " +
           std::string(diagnostic);
}

void raise_unexpected_error(std::string_view diagnostic, runner::SourceLocation where) {
    runner::raise_failure(unexpected_error_message(diagnostic), where);
}

}  // namespace golden
