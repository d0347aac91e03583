/*
 * Drives list_cases with a small fixed registry, a reporter that records its calls and real log
 * files in a temporary directory. The reporter can be told to fail at one call, so the tests can
 * compare what it was told with what had reached the log by then. Together they pin the order of
 * work: log file created, listing begun, then report line before log line for a case.
 */
#include "runner/exec/listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner/platform/temp_dir.hpp"
#include "runner/testing/cases.hpp"

namespace runner {
namespace {

using testing::benchmark;
using testing::plain;

// Records the listing calls, and fails the call with the given number.
class RecordingReporter final : public Reporter {
public:
    // The default of -1 equals no call number, so such a reporter never fails.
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
        // The number is taken before the push, so the first call is 0. The failing call is
        // recorded too, which is why a run that fails at call 2 leaves three entries.
        const bool fail = static_cast<int>(calls.size()) == fail_at_;
        calls.push_back(std::move(call));
        if (fail) return IoError("Broken pipe (os error 32)");
        return {};
    }
    // Marks the test as failed and also returns an error, so that a wrong call stops the code
    // under test.
    Status unexpected() {
        ADD_FAILURE() << "the listing must use only the listing operations";
        return IoError("unexpected");
    }
    int fail_at_;
};

// A directory of its own for one test, removed with its contents when the object goes out of
// scope.
class TempDir {
public:
    TempDir() {
        auto made = create_unique_directory(system_temp_directory().value(),
                                            [] { return random_name("listing-", 6); }, 100);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // does not allow that.
        EXPECT_TRUE(made.ok());
        if (made) path_ = made.value();
    }
    ~TempDir() { (void)remove_directory_tree(path_); }
    // Forward slashes serve on every platform.
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Binary mode keeps line endings as they were written. A file that cannot be opened reads as empty
// text, so an empty result alone does not prove that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<CaseDescriptor> mixed_registry() {
    std::vector<CaseDescriptor> registry = {plain("alpha"), benchmark("beta"), plain("gamma"),
                                            plain("zeta")};
    // Marks gamma, a plain test, so it counts as a test and as ignored.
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
        // Old contents must be gone afterwards, which shows that creating the log truncates it.
        // The inner scope closes this stream before the listing opens the same path.
        std::ofstream stale(*options.logfile);
        stale << "old contents\n";
    }
    RecordingReporter reporter;
    ASSERT_TRUE(list_cases(options, mixed_registry(), reporter).ok());
    // With zeta skipped, alpha and gamma make 2 tests, beta 1 benchmark and gamma 1 ignored.
    // Registry order despite the shuffle options shows that they have no effect here.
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
    // Checked on its own because read_file answers empty text for a missing file as well.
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
        // Nothing is skipped here, so call 4 is zeta's report line: the first three entries are in
        // the log and zeta's is not. With 0 the log was created before begin_listing failed, so it
        // is empty.
        EXPECT_EQ(read_file(*options.logfile), log);
    }
}

TEST(ListCases, ALogFileThatCannotBeCreatedFailsBeforeAnyOutput) {
    TempDir dir;
    RunOptions options;
    // The folder is never made, so creating the file in it must fail.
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
