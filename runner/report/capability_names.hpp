// The standard capability names of compiled terminal descriptions, in the
// order in which a compiled file stores the values.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace runner {

inline constexpr std::size_t boolean_capability_count = 44;
inline constexpr std::size_t numeric_capability_count = 39;
inline constexpr std::size_t string_capability_count = 414;

extern const std::array<std::string_view, boolean_capability_count> boolean_capability_names;
extern const std::array<std::string_view, numeric_capability_count> numeric_capability_names;
extern const std::array<std::string_view, string_capability_count> string_capability_names;

}  // namespace runner
