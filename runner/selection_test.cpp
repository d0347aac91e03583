#include "runner/selection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner/listing.hpp"
#include "runner/platform/temp_dir.hpp"
#include "runner/selection_clock.hpp"

namespace runner {
namespace {

const std::vector<std::string> golden_names = {
    "golden_cleanup_session_empty", "golden_deliver",     "golden_deliver_no_target",
    "golden_list_empty",            "golden_session_resume_empty", "golden_setup",
    "golden_stop_all",              "golden_stop_nonexistent",     "golden_unknown_cmd",
};

CaseResult passes() { return std::nullopt; }
void measures(Bencher& b) {
    b.iter([] {});
}

CaseDescriptor plain(std::string name) {
    CaseDescriptor d;
    d.name = std::move(name);
    d.kind = CaseKind::Integration;
    d.function.plain = &passes;
    return d;
}

CaseDescriptor benchmark(std::string name) {
    CaseDescriptor d = plain(std::move(name));
    d.function = {};
    d.function.bench = &measures;
    return d;
}

std::vector<CaseDescriptor> golden_registry() {
    std::vector<CaseDescriptor> registry;
    for (const std::string& name : golden_names) registry.push_back(plain(name));
    return registry;
}

template <class Entries>
std::vector<std::string> names_of(const Entries& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, PlannedCase>) {
            names.push_back(entry.descriptor.name);
        } else {
            names.push_back(entry.name);
        }
    }
    return names;
}

struct SelectionCase {
    const char* what;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    std::vector<std::string> expected;
};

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
        RunOptions options;
        options.filters = c.filters;
        options.skip = c.skip;
        options.exact = c.exact;
        EXPECT_EQ(names_of(select_cases(options, registry)), c.expected);
    }
}

TEST(SelectCases, IgnoredModeAndPanicExpectation) {
    std::vector<CaseDescriptor> registry = {plain("a"), plain("b"), plain("c"), plain("d")};
    registry[1].ignore = true;
    registry[1].ignore_message = "slow";
    registry[2].should_panic = PanicExpectation::expected();
    registry[3].should_panic = PanicExpectation::expected_with_message("boom");

    RunOptions options;
    std::vector<CaseDescriptor> normal = select_cases(options, registry);
    ASSERT_EQ(names_of(normal), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(normal[1].ignore);  // still selected, reported as ignored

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

    options.ignored_mode = IgnoredMode::Normal;
    options.exclude_should_panic = true;
    EXPECT_EQ(names_of(select_cases(options, registry)), (std::vector<std::string>{"a", "b"}));

    // With no ignored case, Only selects nothing.
    options = RunOptions{};
    options.ignored_mode = IgnoredMode::Only;
    EXPECT_TRUE(select_cases(options, golden_registry()).empty());
}

TEST(ShuffleCases, ReproducesTheKnownOrdersOfTheNineGoldenCases) {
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
        options.shuffle_seed = seed;
        const RunPlan plan = prepare_run(options, golden_registry());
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
        four.push_back({four.size(), plain(name)});
    }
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
    bool some_seed_differs = false;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        some_seed_differs = some_seed_differs || id_order(seed, "e") != id_order(seed, "f");
    }
    EXPECT_TRUE(some_seed_differs);

    std::vector<PlannedCase> none;
    shuffle_cases(7, none);
    std::vector<PlannedCase> one = {{5, plain("only")}};
    shuffle_cases(7, one);
    EXPECT_EQ(one[0].id, 5u);
}

TEST(PrepareRun, IdsFilteredOutAndBenchmarks) {
    const std::vector<CaseDescriptor> registry = {plain("a_case"), benchmark("b_bench"),
                                                  plain("c_case"), plain("d_other")};
    RunOptions options;
    options.filters = {"_case", "_bench"};

    RunPlan plan = prepare_run(options, registry);
    EXPECT_EQ(plan.filtered_out, 1u);
    EXPECT_EQ(plan.shuffle_seed, std::nullopt);
    ASSERT_EQ(names_of(plan.cases), (std::vector<std::string>{"a_case", "b_bench", "c_case"}));
    EXPECT_TRUE(plan.benchmarks.empty());
    EXPECT_EQ(plan.cases[1].id, 1u);
    EXPECT_FALSE(plan.cases[1].descriptor.function.is_benchmark());  // runs once, as a case

    options.bench = true;
    plan = prepare_run(options, registry);
    ASSERT_EQ(names_of(plan.cases), (std::vector<std::string>{"a_case", "c_case"}));
    ASSERT_EQ(names_of(plan.benchmarks), std::vector<std::string>{"b_bench"});
    EXPECT_EQ(plan.cases[1].id, 2u);
    EXPECT_EQ(plan.benchmarks[0].id, 1u);
    EXPECT_TRUE(plan.benchmarks[0].descriptor.function.is_benchmark());

    options = RunOptions{};
    options.filters = {"nothing"};
    plan = prepare_run(options, registry);
    EXPECT_TRUE(plan.cases.empty());
    EXPECT_EQ(plan.filtered_out, 4u);
}

TEST(PrepareRun, TheSeedInEffect) {
    using std::chrono::nanoseconds;
    using std::chrono::system_clock;
    static int clock_reads = 0;
    const WallClock fixed = [] {
        ++clock_reads;
        return system_clock::time_point(
            std::chrono::duration_cast<system_clock::duration>(nanoseconds(1'700'000'000'000'000'000)));
    };
    const std::vector<CaseDescriptor> registry = golden_registry();

    RunOptions options;
    EXPECT_EQ(prepare_run(options, registry, fixed).shuffle_seed, std::nullopt);
    options.shuffle = true;
    EXPECT_EQ(prepare_run(options, registry, fixed).shuffle_seed, 1'700'000'000'000'000'000u);
    options.shuffle_seed = 9;
    EXPECT_EQ(prepare_run(options, registry, fixed).shuffle_seed, 9u);
    EXPECT_EQ(clock_reads, 1);  // only when the clock gives the seed

    EXPECT_EQ(seed_from_clock(system_clock::time_point{}), 0u);
    EXPECT_EQ(seed_from_clock(system_clock::time_point{} - std::chrono::seconds(1)), std::nullopt);
}

TEST(PrepareRun, AClockBefore1970IsFatalOnlyWhenItGivesTheSeed) {
    const WallClock before_1970 = [] {
        return std::chrono::system_clock::time_point{} - std::chrono::hours(24);
    };
    RunOptions options;
    options.shuffle_seed = 3;
    EXPECT_EQ(prepare_run(options, golden_registry(), before_1970).shuffle_seed, 3u);
    options = RunOptions{};
    options.shuffle = true;
    EXPECT_EXIT((void)prepare_run(options, golden_registry(), before_1970),
                ::testing::ExitedWithCode(101), "Failed to get system time");
}

// Records the listing calls, and fails the call with the given number.
class RecordingReporter final : public Reporter {
public:
    explicit RecordingReporter(int fail_at = -1) : fail_at_(fail_at) {}
    std::vector<std::string> calls;

    Status begin_listing() override { return record("begin"); }
    Status list_case(const CaseDescriptor& d, std::string_view kind) override {
        return record("case " + d.name + " " + std::string(kind) + (d.ignore ? " ignored" : ""));
    }
    Status end_listing(const DiscoveryCounts& c) override {
        return record("end " + std::to_string(c.tests) + " " + std::to_string(c.benchmarks) + " " +
                      std::to_string(c.ignored));
    }
    Status begin_run(std::size_t, std::optional<std::uint64_t>) override { return unexpected(); }
    Status case_started(const CaseDescriptor&) override { return unexpected(); }
    Status case_timed_out(const CaseDescriptor&) override { return unexpected(); }
    Status case_finished(const CaseDescriptor&, const CaseOutcome&, std::optional<Duration>,
                         const CapturedOutput&, const RunState&) override {
        return unexpected();
    }
    Expected<bool> end_run(const RunState&) override { return unexpected().error(); }

private:
    Status record(std::string call) {
        const bool fail = static_cast<int>(calls.size()) == fail_at_;
        calls.push_back(std::move(call));
        if (fail) return IoError("Broken pipe (os error 32)");
        return {};
    }
    Status unexpected() {
        ADD_FAILURE() << "the listing must use only the listing operations";
        return IoError("unexpected");
    }
    int fail_at_;
};

class TempDir {
public:
    TempDir() {
        auto made = create_unique_directory(system_temp_directory().value(),
                                            [] { return random_name("listing-", 6); }, 100);
        EXPECT_TRUE(made.ok());
        if (made) path_ = made.value();
    }
    ~TempDir() { remove_directory_tree(path_); }
    // Forward slashes serve on every platform.
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<CaseDescriptor> mixed_registry() {
    std::vector<CaseDescriptor> registry = {plain("alpha"), benchmark("beta"), plain("gamma"),
                                            plain("zeta")};
    registry[2].ignore = true;
    return registry;
}

TEST(ListCases, DrivesTheListingOperationsAndWritesTheLogFile) {
    TempDir dir;
    RunOptions options;
    options.logfile = dir.file("list.log");
    options.skip = {"zeta"};
    // A listing never shuffles, converts benchmarks or reads the clock.
    options.shuffle = true;
    options.shuffle_seed = 42;
    {
        std::ofstream stale(*options.logfile);
        stale << "old contents\n";
    }
    RecordingReporter reporter;
    ASSERT_TRUE(list_cases(options, mixed_registry(), reporter).ok());
    EXPECT_EQ(reporter.calls,
              (std::vector<std::string>{"begin", "case alpha test", "case beta benchmark",
                                        "case gamma test ignored", "end 2 1 1"}));
    EXPECT_EQ(read_file(*options.logfile), "test alpha\nbenchmark beta\ntest gamma\n");

    // The ignored count follows the selection's copy of the flag.
    options.ignored_mode = IgnoredMode::Include;
    RecordingReporter including;
    ASSERT_TRUE(list_cases(options, mixed_registry(), including).ok());
    EXPECT_EQ(including.calls.back(), "end 2 1 0");
}

TEST(ListCases, AnEmptySelectionStillBeginsAndEnds) {
    TempDir dir;
    RunOptions options;
    options.filters = {"nothing"};
    options.logfile = dir.file("empty.log");
    RecordingReporter reporter;
    ASSERT_TRUE(list_cases(options, mixed_registry(), reporter).ok());
    EXPECT_EQ(reporter.calls, (std::vector<std::string>{"begin", "end 0 0 0"}));
    EXPECT_TRUE(std::filesystem::exists(*options.logfile));
    EXPECT_EQ(read_file(*options.logfile), "");
}

TEST(ListCases, TheFirstFailedWriteStopsTheListing) {
    // Reporter call numbers: 0 begin, 1..3 the cases, 4 end. A case's
    // report line comes before its log line, so a failing report line
    // leaves only the earlier entries in the log.
    const std::pair<int, const char*> cases[] = {
        {0, ""},
        {2, "test alpha\n"},
        {4, "test alpha\nbenchmark beta\ntest gamma\n"},
    };
    for (const auto& [fail_at, log] : cases) {
        SCOPED_TRACE(fail_at);
        TempDir dir;
        RunOptions options;
        options.logfile = dir.file("fail.log");
        RecordingReporter reporter(fail_at);
        const Status listed = list_cases(options, mixed_registry(), reporter);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error().description(), "Broken pipe (os error 32)");
        EXPECT_EQ(reporter.calls.size(), static_cast<std::size_t>(fail_at + 1));
        EXPECT_EQ(read_file(*options.logfile), log);
    }
}

TEST(ListCases, ALogFileThatCannotBeCreatedFailsBeforeAnyOutput) {
    TempDir dir;
    RunOptions options;
    options.logfile = dir.file("missing-folder/list.log");
    RecordingReporter reporter;
    const Status listed = list_cases(options, mixed_registry(), reporter);
    ASSERT_FALSE(listed.ok());
    // The system's not-found error: ENOENT, or ERROR_PATH_NOT_FOUND on Windows.
    const std::string& text = listed.error().description();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\(os error [23]\)$)"))) << text;
    EXPECT_TRUE(reporter.calls.empty());
}

}  // namespace
}  // namespace runner
