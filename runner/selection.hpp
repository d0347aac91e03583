// Which registered cases take part, and in which order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/case.hpp"
#include "runner/fatal_message.hpp"
#include "runner/options.hpp"

namespace runner {

// One selected entry with its run-local id (its 0-based place in the
// selection, fixed before any shuffle).
struct PlannedCase {
    std::size_t id = 0;
    CaseDescriptor descriptor;
};

struct RunPlan {
    std::vector<PlannedCase> cases;       // run order
    std::vector<PlannedCase> benchmarks;  // never shuffled
    std::size_t filtered_out = 0;
    std::optional<std::uint64_t> shuffle_seed;
};

struct DiscoveryCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Whether the case of this name belongs to the part. The part follows from
// the name alone, through a hash with fixed keys, so that adding a case
// moves no other, and every name lies in exactly one part of any count.
bool in_partition(std::string_view name, const Partition& partition);

// The filters, skips and modes of the options, then the partition.
std::vector<CaseDescriptor> select_cases(const RunOptions& options,
                                         std::span<const CaseDescriptor> run_list);

// Selection, ids, the seed in effect and the shuffle. A wall clock before
// 1970 while a clock seed is needed gives no plan but the fatal message.
std::variant<RunPlan, FatalMessage> prepare_run(const RunOptions& options,
                                                std::span<const CaseDescriptor> run_list);

// The wall clock a shuffle seed is read from, given apart so that a test can
// set the time.
using WallClock = std::chrono::system_clock::time_point (*)();

// Nanoseconds since 1970-01-01 00:00:00 UTC, low 64 bits; nothing for a
// clock that reads earlier.
std::optional<std::uint64_t> seed_from_clock(std::chrono::system_clock::time_point now);

// prepare_run with the wall clock given, read only when a clock seed is needed.
std::variant<RunPlan, FatalMessage> prepare_run(const RunOptions& options,
                                                std::span<const CaseDescriptor> run_list,
                                                WallClock clock);

void shuffle_cases(std::uint64_t seed, std::vector<PlannedCase>& cases);

}  // namespace runner
