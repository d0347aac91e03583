// The runner's option rows. Their order is the order of the help text and
// the order in which repeated options are looked for.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace runner {

// Holds the command-line options as one compile-time table and gives access to its rows by name. A
// Row enumerator is the position of its entry, so spec_of only has to turn the name into an index
// and return a reference to that entry. Nothing but their order ties the two lists together, so an
// option is added, moved or removed in both at the same place. The kind of an entry tells whether
// the option takes a value and whether values may repeat.
enum class ArgumentKind { Flag, Value, RepeatedValue };

// The views point at string literals, so a copied spec stays valid for the whole run.
struct OptionSpec {
    char short_name;  // '\0' when the row has none
    // Unstable is the one row without a long name, so it can be matched only by its letter Z.
    std::string_view long_name;  // empty when the row has none
    ArgumentKind kind;
    // An empty hint does not prove that no value is taken: Format is a Value row with an empty
    // hint, so kind decides.
    std::string_view hint;  // for Value and RepeatedValue rows
    std::string_view help;  // source lines separated by '\n'
};

// Row indices, in table order; the hidden row comes last.
enum class Row : std::size_t {
    IncludeIgnored,
    Ignored,
    ForceRunInProcess,
    ExcludeShouldPanic,
    Test,
    Bench,
    List,
    FailFast,
    Help,
    Logfile,
    NoCapture,
    TestThreads,
    Skip,
    Quiet,
    Exact,
    Color,
    Format,
    ShowOutput,
    Unstable,
    ReportTime,
    EnsureTime,
    Shuffle,
    ShuffleSeed,
    // visible_row_count drops just the last row, so a new visible option has to go before this
    // one.
    NoCaptureHidden,
    // Not a row: standing last, it equals the number of rows, here 24, and has no entry in the
    // table.
    Count
};

inline constexpr std::size_t row_count = static_cast<std::size_t>(Row::Count);
// Rows shown in the help text; the hidden row is not among them.
inline constexpr std::size_t visible_row_count = row_count - 1;

// Too few entries still compile: the missing ones at the end become nameless Flag rows. Too many
// do not compile. Two swapped entries go unnoticed, and spec_of(Row::Skip), index 12, could then
// return another option's entry.
inline constexpr std::array<OptionSpec, row_count> option_table{{
    {'\0', "include-ignored", ArgumentKind::Flag, "", "Run ignored and not ignored tests"},
    {'\0', "ignored", ArgumentKind::Flag, "", "Run only ignored tests"},
    {'\0', "force-run-in-process", ArgumentKind::Flag, "",
     "Forces tests to run in-process when panic=abort"},
    {'\0', "exclude-should-panic", ArgumentKind::Flag, "",
     "Excludes tests marked as should_panic"},
    {'\0', "test", ArgumentKind::Flag, "", "Run tests and not benchmarks"},
    {'\0', "bench", ArgumentKind::Flag, "", "Run benchmarks instead of tests"},
    {'\0', "list", ArgumentKind::Flag, "", "List all tests and benchmarks"},
    {'\0', "fail-fast", ArgumentKind::Flag, "", "Don't start new tests after the first failure"},
    {'h', "help", ArgumentKind::Flag, "", "Display this message"},
    {'\0', "logfile", ArgumentKind::Value, "PATH",
     "Write logs to the specified file (deprecated)"},
    {'\0', "no-capture", ArgumentKind::Flag, "",
     "don't capture stdout/stderr of each task, allow printing directly"},
    {'\0', "test-threads", ArgumentKind::Value, "n_threads",
     "Number of threads used for running tests in parallel"},
    {'\0', "skip", ArgumentKind::RepeatedValue, "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {'q', "quiet", ArgumentKind::Flag, "",
     "Display one character per test instead of one line. Alias to --format=terse"},
    {'\0', "exact", ArgumentKind::Flag, "", "Exactly match filters rather than by substring"},
    {'\0', "color", ArgumentKind::Value, "auto|always|never",
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;\n"},
    // The hint and a line per format come from report_formats.
    {'\0', "format", ArgumentKind::Value, "", "Configure formatting of output:"},
    {'\0', "show-output", ArgumentKind::Flag, "", "Show captured stdout of successful tests"},
    {'Z', "", ArgumentKind::Value, "unstable-options",
     "Enable experimental options that are otherwise refused (needs ALLOW_UNSTABLE):\n"
     "unstable-options = Allow use of experimental features"},
    {'\0', "report-time", ArgumentKind::Flag, "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colorized output can be configured via\n"
     "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
     "`TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse"},
    {'\0', "ensure-time", ArgumentKind::Flag, "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
     "`TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test."},
    {'\0', "shuffle", ArgumentKind::Flag, "", "Run tests in random order"},
    {'\0', "shuffle-seed", ArgumentKind::Value, "SEED",
     "Run tests in random order; seed the random number generator with SEED"},
    {'\0', "nocapture", ArgumentKind::Flag, "", "Deprecated, use `--no-capture`"},
}};

// There is no bounds check, so Row::Count must not be passed: it gives index 24, while the last
// entry is at 23.
constexpr const OptionSpec& spec_of(Row row) { return option_table[static_cast<std::size_t>(row)]; }

}  // namespace runner
