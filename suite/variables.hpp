// The suite's own environment variables (GOLDEN_*) and the values each
// takes. They are checked once at start, so that a mistyped value ends the
// run before anything runs instead of quietly meaning something else.
#pragma once

#include <optional>
#include <string>

#include "runner/suite_api.hpp"

namespace golden {

// The switches: 1 turns the feature on; 0, empty or unset leave it off.
inline constexpr const char* update_variable = "GOLDEN_UPDATE";
inline constexpr const char* keep_homes_variable = "GOLDEN_KEEP_HOMES";
inline constexpr const char* explain_variable = "GOLDEN_EXPLAIN";

// Runs the K-th of N parts of the selected cases, K/N.
inline constexpr const char* partition_variable = "GOLDEN_PARTITION";

// Whether the switch is set to 1. Read afresh at every call, as the other
// variables of the suite are.
bool switch_on(const char* variable);

// GOLDEN_PARTITION as K/N; none when unset, or when malformed, which
// malformed_variable reports before.
std::optional<runner::Partition> partition_from_environment();

// The first of the suite's variables that holds a value it does not take, as
// the line to show: error: NAME takes VALUES, not "VALUE". None when all
// are well.
std::optional<std::string> malformed_variable();

}  // namespace golden
