/*
 * Checks which cases a run selects, in what order they run, which seed is in effect and which part
 * of a split run each name falls in. Registries of synthetic descriptors are built in memory and
 * passed to select_cases or prepare_run, and the outcome is reduced to names or ids for
 * comparison; no case is run. The shuffle and partition tests pin literal results for the same
 * nine names, so those names, the hashing and the walk of the shuffle are held fixed together.
 */
#include "runner/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "runner/testing/cases.hpp"

namespace runner {
namespace {

// The order matters as well as the spelling: golden_registry keeps it, so an entry's index here is
// its id in an unfiltered plan. Changing a name or moving one changes the pinned shuffle orders,
// and a new name may land in another part.
const std::vector<std::string> golden_names = {
    "golden_cleanup_session_empty", "golden_deliver",     "golden_deliver_no_target",
    "golden_list_empty",            "golden_session_resume_empty", "golden_setup",
    "golden_stop_all",              "golden_stop_nonexistent",     "golden_unknown_cmd",
};

using testing::benchmark;
using testing::plain;

// The plan of a preparation that must succeed.
template <class... Args>
RunPlan planned(const Args&... args) {
    // The number of arguments picks the overload: two use the default clock, three pass a
    // WallClock.
    auto prepared = prepare_run(args...);
    // ADD_FAILURE doesn't stop the test, so after a fatal message the caller goes on with an empty
    // plan. Tests that index into the plan therefore assert its names first.
    if (const auto* fatal = std::get_if<FatalMessage>(&prepared)) {
        ADD_FAILURE() << "no plan: " << fatal->message;
        return {};
    }
    return std::get<RunPlan>(std::move(prepared));
}

std::vector<CaseDescriptor> golden_registry() {
    std::vector<CaseDescriptor> registry;
    for (const std::string& name : golden_names) registry.push_back(plain(name));
    return registry;
}

// Takes both the descriptors from select_cases and the PlannedCase entries of a plan, so one
// helper serves both levels of test.
template <class Entries>
std::vector<std::string> names_of(const Entries& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        // The loop variable is a const reference, and without decay the comparison with
        // PlannedCase would be false for every entry. The branch has to be settled at compile time
        // because PlannedCase has no name member of its own.
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, PlannedCase>) {
            names.push_back(entry.descriptor.name);
        } else {
            names.push_back(entry.name);
        }
    }
    return names;
}

// One row of the table below; the text in what is printed with a failure, so that the row can be
// told from its neighbours.
struct SelectionCase {
    const char* what;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    std::vector<std::string> expected;
};

// The rows fix how the options combine. A name passes when one of the filters matches, a matching
// skip then removes it even if a filter chose it, and exact applies to both lists: with it,
// skipping "stop" drops nothing, as no name is just "stop".
TEST(SelectCases, FiltersAndSkipFiltersMatchNamesAsBytes) {
    const std::vector<std::string> all = golden_names;
    const SelectionCase cases[] = {
        {"no filters", {}, {}, false, all},
        {"substring", {"deliver"}, {}, false, {"golden_deliver", "golden_deliver_no_target"}},
        {"exact needs the whole name", {"deliver"}, {}, true, {}},
        {"exact whole name", {"golden_deliver"}, {}, true, {"golden_deliver"}},
        {"registry order, not filter order",
         {"stop", "setup"},
         {},
         false,
         {"golden_setup", "golden_stop_all", "golden_stop_nonexistent"}},
        {"skip",
         {},
         {"stop"},
         false,
         {"golden_cleanup_session_empty", "golden_deliver", "golden_deliver_no_target",
          "golden_list_empty", "golden_session_resume_empty", "golden_setup",
          "golden_unknown_cmd"}},
        {"exact skip", {}, {"stop"}, true, all},
        {"filter and skip on the same case", {"golden_setup"}, {"setup"}, false, {}},
        {"empty filter matches everything", {""}, {}, false, all},
        {"empty skip drops everything", {}, {""}, false, {}},
        {"empty skip with exact drops nothing", {}, {""}, true, all},
        {"letter case counts", {"Deliver"}, {}, false, {}},
        {"no trimming", {" deliver"}, {}, false, {}},
        {"no patterns", {"golden_*"}, {}, false, {}},
        {"a filter that matches nothing", {"nothing"}, {}, false, {}},
    };
    const std::vector<CaseDescriptor> registry = golden_registry();
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so that no filter or flag carries over.
        RunOptions options;
        options.filters = c.filters;
        options.skip = c.skip;
        options.exact = c.exact;
        EXPECT_EQ(names_of(select_cases(options, registry)), c.expected);
    }
}

TEST(SelectCases, IgnoredModeAndPanicExpectation) {
    // One case for each treatment: a is ordinary, b is ignored with a reason, c expects a panic
    // and d expects one with a given message.
    std::vector<CaseDescriptor> registry = {plain("a"), plain("b"), plain("c"), plain("d")};
    registry[1].ignore = true;
    registry[1].ignore_message = "slow";
    registry[2].should_panic = PanicExpectation::expected();
    registry[3].should_panic = PanicExpectation::expected_with_message("boom");

    RunOptions options;
    std::vector<CaseDescriptor> normal = select_cases(options, registry);
    ASSERT_EQ(names_of(normal), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(normal[1].ignore);  // still selected, reported as ignored

    // Include clears the ignore flag in the returned copy, so b runs like the others, while its
    // message stays available.
    options.ignored_mode = IgnoredMode::Include;
    std::vector<CaseDescriptor> included = select_cases(options, registry);
    ASSERT_EQ(included.size(), 4u);
    EXPECT_FALSE(included[1].ignore);
    EXPECT_EQ(included[1].ignore_message, "slow");

    options.ignored_mode = IgnoredMode::Only;
    std::vector<CaseDescriptor> only = select_cases(options, registry);
    ASSERT_EQ(names_of(only), std::vector<std::string>{"b"});
    EXPECT_FALSE(only[0].ignore);  // it runs
    EXPECT_TRUE(registry[1].ignore);  // the run list itself is untouched

    // The mode must go back to Normal first, or Only would still narrow the result to b. Excluding
    // panic cases drops c and d alike, with or without an expected message.
    options.ignored_mode = IgnoredMode::Normal;
    options.exclude_should_panic = true;
    EXPECT_EQ(names_of(select_cases(options, registry)), (std::vector<std::string>{"a", "b"}));

    // With no ignored case, Only selects nothing.
    options = RunOptions{};
    options.ignored_mode = IgnoredMode::Only;
    EXPECT_TRUE(select_cases(options, golden_registry()).empty());
}

TEST(ShuffleCases, ReproducesTheKnownOrdersOfTheNineGoldenCases) {
    // Literal orders, so that a seed noted from an earlier run still replays it. With seed 1 the
    // first entry is golden_setup, which has id 5, followed by golden_session_resume_empty with id
    // 4.
    const std::pair<std::uint64_t, std::vector<std::string>> orders[] = {
        {1,
         {"golden_setup", "golden_session_resume_empty", "golden_stop_all", "golden_list_empty",
          "golden_deliver", "golden_cleanup_session_empty", "golden_unknown_cmd",
          "golden_stop_nonexistent", "golden_deliver_no_target"}},
        {42,
         {"golden_deliver", "golden_setup", "golden_deliver_no_target", "golden_unknown_cmd",
          "golden_session_resume_empty", "golden_stop_all", "golden_cleanup_session_empty",
          "golden_stop_nonexistent", "golden_list_empty"}},
    };
    for (const auto& [seed, expected] : orders) {
        RunOptions options;
        // A seed alone turns the shuffle on; options.shuffle stays unset here.
        options.shuffle_seed = seed;
        const RunPlan plan = planned(options, golden_registry());
        EXPECT_EQ(names_of(plan.cases), expected) << "seed " << seed;
        EXPECT_EQ(plan.shuffle_seed, seed);
        // Ids travel with their entries: each keeps its registry position.
        for (const PlannedCase& entry : plan.cases) {
            EXPECT_EQ(golden_names[entry.id], entry.descriptor.name);
        }
    }
}

TEST(ShuffleCases, TheOrderDependsOnTheSelectedNames) {
    std::vector<PlannedCase> four;
    for (const char* name : {"golden_session_resume_empty", "golden_setup", "golden_stop_all",
                             "golden_stop_nonexistent"}) {
        // The size is read before the entry is added, which gives the ids 0 to 3.
        four.push_back({four.size(), plain(name)});
    }
    // Copied before the first shuffle, because shuffle_cases reorders its argument in place.
    std::vector<PlannedCase> again = four;
    shuffle_cases(1, four);
    shuffle_cases(1, again);
    EXPECT_EQ(names_of(four), names_of(again));  // same seed, same selection, same order

    // Renaming one entry changes the names hash and so the whole walk:
    // the same seed moves the ids differently.
    const auto id_order = [](std::uint64_t seed, const char* last_name) {
        std::vector<PlannedCase> cases = {
            {0, plain("a")}, {1, plain("b")}, {2, plain("c")}, {3, plain("d")}, {4, plain(last_name)}};
        shuffle_cases(seed, cases);
        std::vector<std::size_t> ids;
        for (const PlannedCase& entry : cases) ids.push_back(entry.id);
        return ids;
    };
    // Two names can give the same order under one seed, since five entries have only 120 orders.
    // The test therefore asks for a difference in at least one of 16 seeds.
    bool some_seed_differs = false;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        some_seed_differs = some_seed_differs || id_order(seed, "e") != id_order(seed, "f");
    }
    EXPECT_TRUE(some_seed_differs);

    // Selections of none and one have nothing to swap, yet must pass through; the id 5 shows that
    // shuffling doesn't renumber.
    std::vector<PlannedCase> none;
    shuffle_cases(7, none);
    std::vector<PlannedCase> one = {{5, plain("only")}};
    shuffle_cases(7, one);
    EXPECT_EQ(one[0].id, 5u);
}

TEST(PrepareRun, IdsFilteredOutAndBenchmarks) {
    const std::vector<CaseDescriptor> registry = {plain("a_case"), benchmark("b_bench"),
                                                  plain("c_case"), plain("d_other")};
    // The filters keep a_case, b_bench and c_case, and d_other is the one counted as filtered out.
    RunOptions options;
    options.filters = {"_case", "_bench"};

    RunPlan plan = planned(options, registry);
    EXPECT_EQ(plan.filtered_out, 1u);
    EXPECT_EQ(plan.shuffle_seed, std::nullopt);
    ASSERT_EQ(names_of(plan.cases), (std::vector<std::string>{"a_case", "b_bench", "c_case"}));
    EXPECT_TRUE(plan.benchmarks.empty());
    EXPECT_EQ(plan.cases[1].id, 1u);
    EXPECT_FALSE(plan.cases[1].descriptor.function.is_benchmark());  // runs once, as a case

    // In bench mode the benchmark moves to its own list, but ids were given before the split:
    // c_case keeps 2 although it is now second, and b_bench keeps 1.
    options.bench = true;
    plan = planned(options, registry);
    ASSERT_EQ(names_of(plan.cases), (std::vector<std::string>{"a_case", "c_case"}));
    ASSERT_EQ(names_of(plan.benchmarks), std::vector<std::string>{"b_bench"});
    EXPECT_EQ(plan.cases[1].id, 2u);
    EXPECT_EQ(plan.benchmarks[0].id, 1u);
    EXPECT_TRUE(plan.benchmarks[0].descriptor.function.is_benchmark());

    options = RunOptions{};
    options.filters = {"nothing"};
    plan = planned(options, registry);
    EXPECT_TRUE(plan.cases.empty());
    EXPECT_EQ(plan.filtered_out, 4u);
}

TEST(PrepareRun, TheSeedInEffect) {
    using std::chrono::nanoseconds;
    using std::chrono::system_clock;
    // Static because WallClock is a plain function pointer: a lambda that captured a local counter
    // wouldn't convert to it.
    static int clock_reads = 0;
    const WallClock fixed = [] {
        ++clock_reads;
        // The tick of system_clock differs between standard libraries, hence the cast. The value
        // is a whole number of seconds, so a coarser tick loses nothing.
        return system_clock::time_point(
            std::chrono::duration_cast<system_clock::duration>(nanoseconds(1'700'000'000'000'000'000)));
    };
    const std::vector<CaseDescriptor> registry = golden_registry();

    RunOptions options;
    EXPECT_EQ(planned(options, registry, fixed).shuffle_seed, std::nullopt);
    options.shuffle = true;
    EXPECT_EQ(planned(options, registry, fixed).shuffle_seed, 1'700'000'000'000'000'000u);
    // Shuffle is still on, so this shows that a given seed wins over the clock.
    options.shuffle_seed = 9;
    EXPECT_EQ(planned(options, registry, fixed).shuffle_seed, 9u);
    EXPECT_EQ(clock_reads, 1);  // only when the clock gives the seed

    // The epoch itself is a valid reading and gives seed 0; one second earlier gives none.
    EXPECT_EQ(seed_from_clock(system_clock::time_point{}), 0u);
    EXPECT_EQ(seed_from_clock(system_clock::time_point{} - std::chrono::seconds(1)), std::nullopt);
}

TEST(PrepareRun, AClockBefore1970IsFatalOnlyWhenItGivesTheSeed) {
    const WallClock before_1970 = [] {
        return std::chrono::system_clock::time_point{} - std::chrono::hours(24);
    };
    RunOptions options;
    options.shuffle_seed = 3;
    EXPECT_EQ(planned(options, golden_registry(), before_1970).shuffle_seed, 3u);
    options = RunOptions{};
    options.shuffle = true;
    // Calls prepare_run directly, since planned would report the expected fatal message as a test
    // failure.
    const auto prepared = prepare_run(options, golden_registry(), before_1970);
    // Must be an ASSERT: std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<FatalMessage>(prepared));
    const FatalMessage& fatal = std::get<FatalMessage>(prepared);
    EXPECT_EQ(fatal.message, "Failed to get system time: the wall clock reads earlier than 1970-01-01");
    // The report will show where the clock was found wanting.
    EXPECT_EQ(fatal.where.file, "runner/selection.cpp");
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

// Leading zeros are accepted, so "007/10" is part 7 of 10, while signs, spaces and a second slash
// are not. The last bad text has 2^64 as its count, one more than 64 bits can hold.
TEST(Partition, ParsesOnlyKOverNWithKFromOneToN) {
    EXPECT_EQ(parse_partition("1/1"), (Partition{1, 1}));
    EXPECT_EQ(parse_partition("3/5"), (Partition{3, 5}));
    EXPECT_EQ(parse_partition("007/10"), (Partition{7, 10}));
    for (const char* bad : {"", "/", "1/", "/3", "0/3", "4/3", "1/0", "+1/3", "-1/3", "1/3/3",
                            "1 /3", "a/3", "1/18446744073709551616"})
        EXPECT_EQ(parse_partition(bad), std::nullopt) << bad;
}

TEST(Partition, TheNineGoldenCasesKeepTheirPartsOfThree) {
    // Pinned: a CI matrix relies on a case staying in its part from one
    // version of the runner to the next.
    const std::vector<std::vector<std::string>> parts = {
        {"golden_deliver", "golden_session_resume_empty"},
        {"golden_cleanup_session_empty", "golden_deliver_no_target", "golden_list_empty",
         "golden_setup", "golden_stop_all", "golden_stop_nonexistent"},
        {"golden_unknown_cmd"}};
    // Each name is tried against all three parts and must be in its own and out of the other two.
    // Parts are numbered from 1, hence other - 1. Their sizes are 2, 6 and 1: a split by hash
    // doesn't even out so few names.
    for (std::uint64_t index = 1; index <= 3; ++index) {
        for (std::uint64_t other = 1; other <= 3; ++other) {
            for (const std::string& name : parts[other - 1])
                EXPECT_EQ(in_partition(name, {index, 3}), index == other) << name;
        }
    }
}

}  // namespace
}  // namespace runner
