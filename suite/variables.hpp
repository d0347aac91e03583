// The suite's own environment variables (GOLDEN_*) and the values each
// takes. They are checked once at start, so that a mistyped value ends the
// run before anything runs instead of quietly meaning something else.
#pragma once

#include <optional>
#include <string>

namespace golden {

// The switches: 1 turns the feature on; 0, empty or unset leave it off.
inline constexpr const char* update_variable = "GOLDEN_UPDATE";
inline constexpr const char* keep_homes_variable = "GOLDEN_KEEP_HOMES";
inline constexpr const char* explain_variable = "GOLDEN_EXPLAIN";

// Whether the switch is set to 1. Read afresh at every call, as the other
// variables of the suite are.
bool switch_on(const char* variable);

// The first of the suite's variables that holds a value it does not take, as
// the line to show: error: NAME takes VALUES, not "VALUE". None when all
// are well.
std::optional<std::string> malformed_variable();

}  // namespace golden
