/*
 * Turns the full case list and the options into a run plan. select_cases copies the entries that
 * pass every filter, and prepare_run then numbers them, splits them into benchmarks and cases, and
 * shuffles the cases if a seed was given or taken from the clock. The order of cases depends only
 * on the seed and the selected names in their order, so the same seed repeats it for the same
 * selection.
 */
#include "runner/selection.hpp"

#include <string_view>
#include <utility>

#include "runner/siphash.hpp"

namespace runner {

namespace {

// Names match as plain bytes: no case folding, no patterns, no trimming.
bool matches(std::string_view filter, std::string_view name, bool exact) {
    // Without exact, an empty filter is found in every name and so matches all cases.
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool any_matches(const std::vector<std::string>& filters, std::string_view name, bool exact) {
    for (const std::string& filter : filters) {
        if (matches(filter, name, exact)) return true;
    }
    return false;
}

std::uint64_t hash_pair(std::uint64_t state, std::uint64_t names_hash) {
    ShuffleHasher hasher(0, 0);
    hasher.write_u64(state);
    hasher.write_u64(names_hash);
    return hasher.finish();
}

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

}  // namespace

// partition.index counts from 1: with a count of 3, index 1 takes the names whose hash leaves
// remainder 0. The count must not be zero. As only the name is hashed, adding or removing other
// cases does not move this one.
bool in_partition(std::string_view name, const Partition& partition) {
    // Fixed keys: the same name falls in the same part on every machine and
    // in every version of the suite.
    ShuffleHasher hasher(0x676f6c64656e5f70ULL, 0x6172746974696f6eULL);
    hasher.write(name);
    return hasher.finish() % partition.count == partition.index - 1;
}

std::vector<CaseDescriptor> select_cases(const RunOptions& options,
                                         std::span<const CaseDescriptor> run_list) {
    std::vector<CaseDescriptor> selection;
    for (const CaseDescriptor& entry : run_list) {
        // No filters means every name is wanted, whereas an empty skip list skips nothing.
        if (!options.filters.empty() && !any_matches(options.filters, entry.name, options.exact)) {
            continue;
        }
        if (any_matches(options.skip, entry.name, options.exact)) continue;
        if (options.exclude_should_panic &&
            entry.should_panic.kind != PanicExpectation::Kind::NotExpected) {
            continue;
        }
        if (options.ignored_mode == IgnoredMode::Only && !entry.ignore) continue;
        if (options.partition && !in_partition(entry.name, *options.partition)) continue;
        CaseDescriptor& kept = selection.emplace_back(entry);
        // Clears the flag on the copy, so the case really runs; run_list stays unchanged. The Only
        // check above needs the original flag and has to come first.
        if (options.ignored_mode != IgnoredMode::Normal) kept.ignore = false;
    }
    return selection;
}

// A clock before the epoch gives no seed, since a negative count would wrap to a huge unsigned
// value.
std::optional<std::uint64_t> seed_from_clock(std::chrono::system_clock::time_point now) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (since_epoch < 0) return std::nullopt;
    return static_cast<std::uint64_t>(since_epoch);
}

std::variant<RunPlan, FatalMessage> prepare_run(const RunOptions& options,
                                                std::span<const CaseDescriptor> run_list,
                                                WallClock clock) {
    std::vector<CaseDescriptor> selection = select_cases(options, run_list);
    RunPlan plan;
    plan.filtered_out = run_list.size() - selection.size();
    // An explicit seed wins and shuffles even without options.shuffle; the clock is then not read.
    if (options.shuffle_seed) {
        plan.shuffle_seed = options.shuffle_seed;
    } else if (options.shuffle) {
        plan.shuffle_seed = seed_from_clock(clock());
        if (!plan.shuffle_seed) {
            return FatalMessage{
                "Failed to get system time: the wall clock reads earlier than 1970-01-01"};
        }
    }
    // Ids follow selection order across both lists and are given before the shuffle, so they still
    // tell the original position afterwards.
    for (std::size_t id = 0; id < selection.size(); ++id) {
        CaseDescriptor& entry = selection[id];
        // Has to be set before is_benchmark() is asked which list the entry belongs to.
        if (!options.bench) entry.function.benchmark_as_case = entry.function.bench != nullptr;
        auto& list = entry.function.is_benchmark() ? plan.benchmarks : plan.cases;
        list.push_back(PlannedCase{id, std::move(entry)});
    }
    // Benchmarks keep their selection order.
    if (plan.shuffle_seed) shuffle_cases(*plan.shuffle_seed, plan.cases);
    return plan;
}

std::variant<RunPlan, FatalMessage> prepare_run(const RunOptions& options,
                                                std::span<const CaseDescriptor> run_list) {
    return prepare_run(options, run_list, &system_now);
}

// A Fisher-Yates shuffle driven by hashes. The names hash enters every step, so renaming, adding
// or removing one case can change the whole order for the same seed.
void shuffle_cases(std::uint64_t seed, std::vector<PlannedCase>& cases) {
    const std::uint64_t n = cases.size();
    ShuffleHasher names(0, 0);
    names.write_u64(n);
    for (const PlannedCase& entry : cases) {
        names.write_u64(2);
        names.write(entry.descriptor.name);
        // The end byte 0xFF cannot occur in UTF-8, so "ab", "c" and "a", "bc" feed the hasher
        // different bytes.
        names.write(std::string_view("\xff", 1));
        // The alignment tag: 0 for plain cases, which are all that get here.
        names.write_u64(0);
    }
    const std::uint64_t names_hash = names.finish();
    std::uint64_t state = seed;
    for (std::uint64_t i = 0; i < n; ++i) {
        state = hash_pair(state, names_hash);
        // j lies between i and n - 1. With n = 4 and i = 1, state % 3 picks one of positions 1 to
        // 3. The divisor is at least 1 because i < n, and an empty list skips the loop.
        const std::uint64_t j = i + state % (n - i);
        if (j != i) std::swap(cases[i], cases[j]);
    }
}

}  // namespace runner
