// The wall-clock seed of a shuffle, apart from the clock itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "runner/selection.hpp"

namespace runner {

using WallClock = std::chrono::system_clock::time_point (*)();

// Nanoseconds since 1970-01-01 00:00:00 UTC, low 64 bits; nothing for a
// clock that reads earlier.
std::optional<std::uint64_t> seed_from_clock(std::chrono::system_clock::time_point now);

// prepare_run with the wall clock given, read only when a clock seed is needed.
std::variant<RunPlan, FatalMessage> prepare_run(const RunOptions& options,
                                                std::span<const CaseDescriptor> run_list,
                                                WallClock clock);

}  // namespace runner
