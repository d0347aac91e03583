/*
 * Checks the command line parser against a made-up environment, so that the variables of the real
 * process play no part. Most tests are tables: each row gives the options, the environment where
 * it matters, and the expected outcome, which is either changes to the default options or the
 * exact text of a message. The fake environment also records which names are asked for, so the
 * tests can pin which variables are read and in what order. Many rows depend on the order of the
 * parser's checks, so moving a check there can change the expected message here.
 */
#include "runner/options.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runner/option_parser.hpp"

namespace runner {
namespace {

using std::chrono::milliseconds;
using Env = std::map<std::string, std::string>;

// Answers from a map and logs each lookup. A test that wants the log has to keep the object and
// call parse_command_line itself, since parse() makes a temporary one.
class FakeEnvironment final : public Environment {
public:
    explicit FakeEnvironment(Env values) : values_(std::move(values)) {}
    std::optional<std::string> get(const char* name) const override {
        // Logged before the lookup, so names that are not set appear in the list too.
        reads.emplace_back(name);
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    // Mutable because get() is const in the interface but still has to write the log.
    mutable std::vector<std::string> reads;

private:
    Env values_;
};

// The parser skips the first argument as the program name, so without this one the first option of
// each case would be lost.
std::vector<std::string> command_line(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"golden_murl"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

// The argument list and the environment are temporaries that end with this call, so the tests rely
// on the result owning its text.
ParseResult parse(const std::vector<std::string>& options, const Env& env = {}) {
    return parse_command_line(command_line(options), FakeEnvironment(env));
}

// The brackets keep empty arguments visible in a failure trace: an empty string followed by "x"
// shows as "[] [x] ".
std::string describe(const std::vector<std::string>& options) {
    std::string text;
    for (const std::string& option : options) text += "[" + option + "] ";
    return text;
}

void expect_same_limits(const std::optional<TimeLimits>& actual,
                        const std::optional<TimeLimits>& expected) {
    // Ends the helper on a mismatch, before a missing value could be dereferenced below. The
    // calling test goes on, because ASSERT returns only from the function it stands in.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!actual) return;
    EXPECT_EQ(actual->enforce, expected->enforce);
    const std::pair<TimeThreshold, TimeThreshold> kinds[] = {
        {actual->unit, expected->unit},
        {actual->integration, expected->integration},
        {actual->doc, expected->doc},
    };
    // The thresholds are compared member by member, in the order unit, integration, doc, so a
    // failure shows whether warn or critical differs.
    for (const auto& [a, e] : kinds) {
        EXPECT_EQ(a.warn, e.warn);
        EXPECT_EQ(a.critical, e.critical);
    }
}

// Compares field by field, so a failure names the field that differs. A field added to RunOptions
// has to be added here too, or the tables would not notice a wrong value in it.
void expect_same(const RunOptions& a, const RunOptions& e) {
    EXPECT_EQ(a.format, e.format);
    EXPECT_EQ(a.color, e.color);
    EXPECT_EQ(a.show_output, e.show_output);
    expect_same_limits(a.time_limits, e.time_limits);
    EXPECT_EQ(a.no_capture, e.no_capture);
    EXPECT_EQ(a.logfile, e.logfile);
    EXPECT_EQ(a.list, e.list);
    EXPECT_EQ(a.filters, e.filters);
    EXPECT_EQ(a.exact, e.exact);
    EXPECT_EQ(a.skip, e.skip);
    EXPECT_EQ(a.ignored_mode, e.ignored_mode);
    EXPECT_EQ(a.exclude_should_panic, e.exclude_should_panic);
    EXPECT_EQ(a.bench, e.bench);
    EXPECT_EQ(a.run_cases, e.run_cases);
    EXPECT_EQ(a.test_threads, e.test_threads);
    EXPECT_EQ(a.fail_fast, e.fail_fast);
    EXPECT_EQ(a.force_run_in_process, e.force_run_in_process);
    EXPECT_EQ(a.shuffle, e.shuffle);
    EXPECT_EQ(a.shuffle_seed, e.shuffle_seed);
}

// The empty value is deliberate: the parser asks only whether ALLOW_UNSTABLE is set. The variable
// merely permits the gate; the options in gate below open it.
const Env gate_env{{"ALLOW_UNSTABLE", ""}};
const std::vector<std::string> gate{"-Z", "unstable-options"};

// Puts the gate in front of the options, so a case can end in an option that takes the next
// argument without swallowing "-Z".
std::vector<std::string> gated(std::vector<std::string> options) {
    options.insert(options.begin(), gate.begin(), gate.end());
    return options;
}

// A row states only what differs from a default RunOptions. An option that also changed some other
// compared field would therefore fail its row.
struct AcceptedCase {
    std::vector<std::string> options;
    Env env;
    std::function<void(RunOptions&)> expected;  // applied to the defaults
};

// Rows with an empty change function show that the options leave the defaults alone, such as
// "--test" without "--bench", or "--color auto" without NO_COLOR. Rows that combine options show
// which one wins, such as "--format" over "-q" in either order.
TEST(ParseRunOptions, AcceptedCommandLinesGiveTheirOptions) {
    const AcceptedCase cases[] = {
        {{}, {}, [](RunOptions&) {}},
        {{"-q"}, {}, [](RunOptions& o) { o.format = ReportFormat::Terse; }},
        {{"--quiet"}, {}, [](RunOptions& o) { o.format = ReportFormat::Terse; }},
        {{"--q"}, {}, [](RunOptions& o) { o.format = ReportFormat::Terse; }},
        {{"-q", "--format", "pretty"}, {}, [](RunOptions&) {}},
        {{"--format=terse"}, {}, [](RunOptions& o) { o.format = ReportFormat::Terse; }},
        {{"--format", "terse", "-q"}, {}, [](RunOptions& o) { o.format = ReportFormat::Terse; }},
        {gated({"--format", "json"}), gate_env,
         [](RunOptions& o) { o.format = ReportFormat::Json; }},
        {gated({"-q", "--format=junit"}), gate_env,
         [](RunOptions& o) { o.format = ReportFormat::Junit; }},
        {{"--color", "always"}, {}, [](RunOptions& o) { o.color = ColorChoice::Always; }},
        {{"--color=never"}, {}, [](RunOptions& o) { o.color = ColorChoice::Never; }},
        {{"--color", "auto"}, {}, [](RunOptions&) {}},
        {{}, {{"NO_COLOR", "1"}}, [](RunOptions& o) { o.color = ColorChoice::Never; }},
        {{"--color", "auto"}, {{"NO_COLOR", "x"}},
         [](RunOptions& o) { o.color = ColorChoice::Never; }},
        {{}, {{"NO_COLOR", ""}}, [](RunOptions&) {}},
        {{"--color", "always"}, {{"NO_COLOR", "1"}},
         [](RunOptions& o) { o.color = ColorChoice::Always; }},
        {{"--show-output"}, {}, [](RunOptions& o) { o.show_output = true; }},
        {{"--no-capture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        {{"--nocapture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        {{"--no-capture", "--nocapture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        {{"--logfile", "out.log"}, {}, [](RunOptions& o) { o.logfile = "out.log"; }},
        {{"--logfile="}, {}, [](RunOptions& o) { o.logfile = ""; }},
        {{"--list"}, {}, [](RunOptions& o) { o.list = true; }},
        {{"--exact", "deliver"}, {},
         [](RunOptions& o) {
             // "--exact" is a flag and takes no value, so the word after it is a filter.
             o.exact = true;
             o.filters = {"deliver"};
         }},
        {{"--skip", "a", "--skip=b", "--skip", "-c"}, {},
         [](RunOptions& o) { o.skip = {"a", "b", "-c"}; }},
        {{"--include-ignored"}, {}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::Include; }},
        {{"--ignored"}, {}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::Only; }},
        {{"--bench"}, {},
         [](RunOptions& o) {
             o.bench = true;
             // Ordinary tests are on by default, so "--bench" alone has to clear this. The row
             // after it adds "--test" and keeps the default.
             o.run_cases = false;
         }},
        {{"--bench", "--test"}, {}, [](RunOptions& o) { o.bench = true; }},
        {{"--test"}, {}, [](RunOptions&) {}},
        {{"--test-threads", "+4"}, {}, [](RunOptions& o) { o.test_threads = 4; }},
        {{"--test-threads=18446744073709551615"}, {},
         [](RunOptions& o) { o.test_threads = 18446744073709551615ULL; }},
        // Free arguments before, between and after options, in order.
        {{"stop", "--exact", "setup", "--list", "-"}, {},
         [](RunOptions& o) {
             // Neither "--exact" nor "--list" consumes the word behind it, and the lone "-" is too
             // short to be an option. The three filters keep their command-line order.
             o.filters = {"stop", "setup", "-"};
             o.exact = true;
             o.list = true;
         }},
        {{"", "x"}, {}, [](RunOptions& o) { o.filters = {"", "x"}; }},
        {{"--", "--list", "-q", "--"}, {},
         [](RunOptions& o) { o.filters = {"--list", "-q", "--"}; }},
        // A value is taken whatever it looks like.
        {{"--logfile", "--list"}, {}, [](RunOptions& o) { o.logfile = "--list"; }},
        {{"--skip", "--"}, {}, [](RunOptions& o) { o.skip = {"--"}; }},
        {{"--skip=a=b"}, {}, [](RunOptions& o) { o.skip = {"a=b"}; }},
        // The gate, given as one argument, alone and with every gated option.
        {{"-Zunstable-options"}, gate_env, [](RunOptions&) {}},
        {{"--Z=unstable-options"}, gate_env, [](RunOptions&) {}},
        {{"-qZ", "unstable-options"}, gate_env,
         [](RunOptions& o) { o.format = ReportFormat::Terse; }},
        {gated({"--force-run-in-process", "--exclude-should-panic", "--fail-fast"}), gate_env,
         [](RunOptions& o) {
             // One "-Z unstable-options" opens the gate for all three flags at once.
             o.force_run_in_process = true;
             o.exclude_should_panic = true;
             o.fail_fast = true;
         }},
        {gated({"--shuffle"}), gate_env, [](RunOptions& o) { o.shuffle = true; }},
        {gated({"--shuffle-seed", "1"}), gate_env, [](RunOptions& o) { o.shuffle_seed = 1; }},
        {gated({"--shuffle-seed=+007"}), gate_env, [](RunOptions& o) { o.shuffle_seed = 7; }},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(describe(c.options));
        const ParseResult result = parse(c.options, c.env);
        // Stops the whole test at the first line that is not accepted, because std::get below
        // would throw. The text of a Rejected is printed to show why.
        ASSERT_TRUE(std::holds_alternative<RunOptions>(result))
            << (std::holds_alternative<Rejected>(result) ? std::get<Rejected>(result).message
                                                         : "not accepted");
        // Made anew for each row, so changes from one case do not leak into the next.
        RunOptions expected;
        c.expected(expected);
        expect_same(std::get<RunOptions>(result), expected);
    }
}

// The complete message is compared, so a change of wording in the parser has to be made here as
// well. Several rows hold two mistakes at once to pin which one is reported.
TEST(ParseRunOptions, RejectedCommandLinesGiveTheirMessage) {
    // "-Z experimental" without the variable gets the ALLOW_UNSTABLE message, because the variable
    // is checked before the value. "--=value" shows that an empty name does not match an option
    // without a long name, and "-qx" that a group fails at its first unknown letter even after a
    // known one.
    const std::tuple<std::vector<std::string>, Env, std::string> cases[] = {
        // Scanning.
        {{"--verbose"}, {}, "Unrecognized option: 'verbose'"},
        {{"-x"}, {}, "Unrecognized option: 'x'"},
        {{"--x"}, {}, "Unrecognized option: 'x'"},
        {{"-qx"}, {}, "Unrecognized option: 'x'"},
        {{"-\xc3\xa9"}, {}, "Unrecognized option: '\xc3\xa9'"},
        {{"--=value"}, {}, "Unrecognized option: ''"},
        {{"--List"}, {}, "Unrecognized option: 'List'"},
        {{"-h", "--verbose"}, {}, "Unrecognized option: 'verbose'"},
        {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        {{"--list", "-Z"}, {}, "Argument to option 'Z' missing"},
        {{"-qZ"}, {}, "Argument to option 'Z' missing"},
        {{"--skip"}, {}, "Argument to option 'skip' missing"},
        {{"--exact=yes"}, {}, "Option 'exact' does not take an argument"},
        {{"--q=1"}, {}, "Option 'q' does not take an argument"},
        {{"--help="}, {}, "Option 'help' does not take an argument"},
        {{"--quiet", "-q"}, {}, "Option 'quiet' given more than once"},
        {{"-qq"}, {}, "Option 'quiet' given more than once"},
        {{"--list", "--list"}, {}, "Option 'list' given more than once"},
        {{"--color", "auto", "--color=never"}, {}, "Option 'color' given more than once"},
        {{"-Za", "-Zb"}, {}, "Option 'Z' given more than once"},
        {{"--nocapture", "--nocapture"}, {}, "Option 'nocapture' given more than once"},
        // Repeats are looked for in table order, not command-line order.
        {{"--show-output", "--show-output", "--list", "--list"}, {},
         "Option 'list' given more than once"},
        // The first scanning error wins over a repeat seen before it.
        {{"--list", "--list", "--verbose"}, {}, "Unrecognized option: 'verbose'"},
        // The unstable gate.
        {gate, {},
         "the option `Z` is accepted only where unstable features are allowed "
         "(set ALLOW_UNSTABLE)"},
        {{"-Z", "experimental"}, {{"ALLOW_UNSTABLE", ""}}, "Unrecognized option to `Z`"},
        {{"-Z", "experimental"}, {}, "the option `Z` is accepted only where unstable features "
                                     "are allowed (set ALLOW_UNSTABLE)"},
        {{"--force-run-in-process"}, gate_env,
         "the \"force-run-in-process\" flag is accepted only with -Z unstable-options"},
        {{"--exclude-should-panic"}, {},
         "the \"exclude-should-panic\" flag is accepted only with -Z unstable-options"},
        {{"--fail-fast"}, {}, "the \"fail-fast\" flag is accepted only with -Z unstable-options"},
        {{"--report-time"}, {},
         "the \"report-time\" flag is accepted only with -Z unstable-options"},
        {{"--ensure-time"}, {},
         "the \"ensure-time\" flag is accepted only with -Z unstable-options"},
        {{"--ensure-time", "--fail-fast"}, {},
         "the \"fail-fast\" flag is accepted only with -Z unstable-options"},
        {{"--shuffle"}, gate_env, "the \"shuffle\" flag is accepted only with -Z unstable-options"},
        {{"--shuffle-seed", "x"}, {},
         "the \"shuffle-seed\" option is accepted only with -Z unstable-options"},
        {{"--format", "json"}, gate_env,
         "the \"json\" format is accepted only with -Z unstable-options"},
        {{"--format=junit"}, {}, "the \"junit\" format is accepted only with -Z unstable-options"},
        // Values.
        {gated({"--shuffle-seed", "x"}), gate_env,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {gated({"--shuffle-seed="}), gate_env,
         "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
         "string)"},
        {gated({"--shuffle-seed", "18446744073709551616"}), gate_env,
         "argument for --shuffle-seed must be a number (error: number too large to fit in "
         "target type)"},
        {{"--include-ignored", "--ignored"}, {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "00"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads=+0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "4x"}, {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {{"--test-threads", "--list"}, {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {{"--test-threads="}, {},
         "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
         "empty string)"},
        {{"--test-threads", "18446744073709551616"}, {},
         "argument for --test-threads must be a number > 0 (error: number too large to fit in "
         "target type)"},
        {{"--color", "yes"}, {}, "argument for --color must be auto, always, or never (was yes)"},
        {{"--color", "Always"}, {},
         "argument for --color must be auto, always, or never (was Always)"},
        {{"--color="}, {}, "argument for --color must be auto, always, or never (was )"},
        {{"--format", "xml"}, {},
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {gated({"--format", "xml"}), gate_env,
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {{"--format", "Pretty"}, {},
         "argument for --format must be pretty, terse, json or junit (was Pretty)"},
        // Interpretation order: the earlier step decides.
        {{"--fail-fast", "--include-ignored", "--ignored"}, {},
         "the \"fail-fast\" flag is accepted only with -Z unstable-options"},
        {{"--include-ignored", "--ignored", "--test-threads", "0"}, {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--test-threads", "0", "--color", "yes", "--format", "xml"}, {},
         "argument for --test-threads must not be 0"},
        {{"--color", "yes", "--format", "xml"}, {},
         "argument for --color must be auto, always, or never (was yes)"},
    };
    for (const auto& [options, env, message] : cases) {
        SCOPED_TRACE(describe(options));
        const ParseResult result = parse(options, env);
        // A line that is accepted by mistake ends the test here, while a wrong message below is
        // noted and the remaining rows still run.
        ASSERT_TRUE(std::holds_alternative<Rejected>(result));
        EXPECT_EQ(std::get<Rejected>(result).message, message);
    }
}

// Only scanning errors come before help. The lines here scan without error, and some hold values
// that would be rejected later, such as "--test-threads 0" or the format "xml".
TEST(ParseRunOptions, HelpComesFirstAfterScanning) {
    const std::vector<std::string> cases[] = {
        {"-h"},
        {"--help"},
        {"--h"},
        {"-hq"},
        {"-qh"},
        {"-h", "--test-threads", "0"},
        {"--help", "--format", "xml", "--fail-fast"},
        {"-h", "-Z", "unstable-options"},  // the gate is not even looked at
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(describe(options));
        // The environment is empty, so the row with "-Z" would be rejected if the gate were
        // checked before help.
        EXPECT_TRUE(std::holds_alternative<HelpShown>(parse(options)));
    }
    // program_name answers a view into its argument. The temporary vector lives until the end of
    // the statement, so the comparison has to happen within it.
    EXPECT_EQ(program_name(std::vector<std::string>{}), "...");
    EXPECT_EQ(program_name(std::vector<std::string>{"prog", "-h"}), "prog");
}

// The comparison is with the exact text "0", not with a number or a word: "00" and "false" both
// switch on.
TEST(ParseRunOptions, SwitchVariablesTurnOnForAnyValueButZero) {
    // nullopt stands for a variable that is not set, which differs from an empty one: the first is
    // off, the second on.
    const std::pair<std::optional<std::string>, bool> values[] = {
        {std::nullopt, false}, {"0", false}, {"", true}, {"false", true}, {"1", true}, {"00", true},
    };
    for (const auto& [value, on] : values) {
        SCOPED_TRACE(value.value_or("<unset>"));
        // TEST_SHUFFLE counts only behind the gate, so its environment starts from gate_env;
        // TEST_NOCAPTURE needs no gate.
        Env capture_env, shuffle_env = gate_env;
        if (value) {
            capture_env["TEST_NOCAPTURE"] = *value;
            shuffle_env["TEST_SHUFFLE"] = *value;
        }
        EXPECT_EQ(std::get<RunOptions>(parse({}, capture_env)).no_capture, on);
        // The gate options are passed without "--shuffle", since the flag would decide the result
        // before the variable is read.
        EXPECT_EQ(std::get<RunOptions>(parse(gate, shuffle_env)).shuffle, on);
    }
    // The flags win over the variables.
    EXPECT_TRUE(std::get<RunOptions>(parse({"--no-capture"}, {{"TEST_NOCAPTURE", "0"}})).no_capture);
    Env shuffle_off = gate_env;
    shuffle_off["TEST_SHUFFLE"] = "0";
    EXPECT_TRUE(std::get<RunOptions>(parse(gated({"--shuffle"}), shuffle_off)).shuffle);
}

TEST(ParseRunOptions, ShuffleVariablesCountOnlyWhileTheGateIsOpen) {
    // ALLOW_UNSTABLE is set for both halves of the test, so the only difference between them is
    // whether "-Z" is on the command line.
    const Env env{{"TEST_SHUFFLE", "1"}, {"TEST_SHUFFLE_SEED", "42"}, {"ALLOW_UNSTABLE", "1"}};
    const RunOptions closed = std::get<RunOptions>(parse({}, env));
    // The shuffle variables are ignored without an error here, whereas the flags themselves would
    // be rejected.
    EXPECT_FALSE(closed.shuffle);
    EXPECT_EQ(closed.shuffle_seed, std::nullopt);

    const RunOptions open = std::get<RunOptions>(parse(gate, env));
    EXPECT_TRUE(open.shuffle);
    EXPECT_EQ(open.shuffle_seed, 42u);

    // The option wins over the variable, which is then not even read.
    Env bad_seed = gate_env;
    // Reading this value would give a FatalMessage and make std::get throw, so getting 7 proves
    // that the variable was left alone.
    bad_seed["TEST_SHUFFLE_SEED"] = "oops";
    EXPECT_EQ(std::get<RunOptions>(parse(gated({"--shuffle-seed", "7"}), bad_seed)).shuffle_seed,
              7u);
}

TEST(ParseRunOptions, TimeLimitsComeFromTheFlagsAndTheThresholdVariables) {
    TimeLimits defaults;
    // Pins the default thresholds, which the later parts of this test compare against.
    EXPECT_EQ(defaults.unit.warn, milliseconds(50));
    EXPECT_EQ(defaults.unit.critical, milliseconds(100));
    EXPECT_EQ(defaults.integration.warn, milliseconds(500));
    EXPECT_EQ(defaults.doc.critical, milliseconds(1000));

    // Kept in a named object so that its list of reads can be checked after parsing.
    FakeEnvironment env(Env{{"ALLOW_UNSTABLE", ""},
                         {"TEST_TIME_UNIT", "1,2"},
                         {"TEST_TIME_INTEGRATION", "+050,050"},
                         {"TEST_TIME_DOCTEST", "0,18446744073709551615"}});
    const ParseResult reported = parse_command_line(command_line(gated({"--report-time"})), env);
    TimeLimits expected;
    expected.unit = {milliseconds(1), milliseconds(2)};
    // The text "+050,050" shows that a plus sign and leading zeros are accepted, and that warn may
    // equal critical.
    expected.integration = {milliseconds(50), milliseconds(50)};
    // A threshold too large to hold saturates rather than wrapping around.
    expected.doc = {milliseconds(0), Duration::max()};
    expect_same_limits(std::get<RunOptions>(reported).time_limits, expected);
    // None of these variables is settled by the command line, so each is asked for once, in the
    // order of the parser's steps. Moving a step or reading a variable twice breaks this list.
    EXPECT_EQ(env.reads, (std::vector<std::string>{"ALLOW_UNSTABLE", "TEST_TIME_UNIT",
                                                   "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
                                                   "TEST_SHUFFLE", "TEST_SHUFFLE_SEED",
                                                   "TEST_NOCAPTURE", "NO_COLOR"}));

    // No threshold variable is set here, so the limits must be the defaults with only enforce
    // changed.
    const ParseResult enforced = parse(gated({"--ensure-time"}), gate_env);
    expected = TimeLimits{};
    expected.enforce = true;
    expect_same_limits(std::get<RunOptions>(enforced).time_limits, expected);

    // Without either flag the thresholds are not read, even when malformed.
    FakeEnvironment bad(Env{{"TEST_TIME_UNIT", "garbage"}});
    const ParseResult plain = parse_command_line(command_line({}), bad);
    EXPECT_EQ(std::get<RunOptions>(plain).time_limits, std::nullopt);
    // The shuffle variables are missing from this list too, because the gate is closed.
    // TEST_NOCAPTURE and NO_COLOR are read since no option has settled them.
    EXPECT_EQ(bad.reads, (std::vector<std::string>{"TEST_NOCAPTURE", "NO_COLOR"}));
}

TEST(ParseRunOptions, MalformedEnvironmentValuesAreFatal) {
    // The value "50, 100" fails because the parts are not trimmed, which is why its message has
    // two blanks before the 100. A lone comma gives two empty parts; the first is reported, so
    // that message ends in a blank.
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"TEST_TIME_UNIT", "500",
         "Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but "
         "got 500"},
        {"TEST_TIME_UNIT", "100,50",
         "Test execution warn time should be less or equal to the critical time"},
        {"TEST_TIME_INTEGRATION", "50,100,200",
         "Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got "
         "100,200"},
        {"TEST_TIME_DOCTEST", "x,y",
         "Duration value in variable TEST_TIME_DOCTEST is expected to be a number, but got x"},
        {"TEST_TIME_DOCTEST", "50, 100",
         "Duration value in variable TEST_TIME_DOCTEST is expected to be a number, but got  100"},
        {"TEST_TIME_UNIT", ",",
         "Duration value in variable TEST_TIME_UNIT is expected to be a number, but got "},
        {"TEST_SHUFFLE_SEED", "",
         "the environment variable TEST_SHUFFLE_SEED holds ``, but it should be a number "
         "(error: cannot parse integer from empty string)"},
        {"TEST_SHUFFLE_SEED", "-1",
         "the environment variable TEST_SHUFFLE_SEED holds `-1`, but it should be a number "
         "(error: invalid digit found in string)"},
    };
    for (const auto& [variable, value, message] : cases) {
        SCOPED_TRACE(std::string(variable) + "=" + value);
        // A fresh copy for each row leaves just one malformed variable in the environment, so the
        // message can only come from that one.
        Env env = gate_env;
        env[variable] = value;
        // "--report-time" is needed for the TEST_TIME rows, as the thresholds are not read without
        // it. The seed rows work because the gate is open and no "--shuffle-seed" is given.
        const ParseResult result = parse(gated({"--report-time"}), env);
        ASSERT_TRUE(std::holds_alternative<FatalMessage>(result));
        EXPECT_EQ(std::get<FatalMessage>(result).message, message);
    }
    // A fatal environment value beats a later rejection.
    Env env = gate_env;
    // The thresholds are read before the colour is checked, so "--color yes" does not get the
    // chance to be rejected.
    env["TEST_TIME_UNIT"] = "500";
    EXPECT_TRUE(std::holds_alternative<FatalMessage>(
        parse(gated({"--report-time", "--color", "yes"}), env)));
}

TEST(DefaultConcurrency, TestThreadsOverridesTheProcessorCount) {
    const auto count = [](const Env& env, std::uint64_t processors) {
        return concurrency_from(FakeEnvironment(env), processors);
    };
    EXPECT_EQ(std::get<std::uint64_t>(count({}, 6)), 6u);
    // An unknown processor count, given as 0, must still allow one thread.
    EXPECT_EQ(std::get<std::uint64_t>(count({}, 0)), 1u);
    // The variable wins even when it asks for fewer threads than there are processors, and a
    // leading plus sign is accepted.
    EXPECT_EQ(std::get<std::uint64_t>(count({{"TEST_THREADS", "+3"}}, 6)), 3u);
    // Zero, empty text, a word and a number one above the 64-bit maximum share the same wording,
    // without the reason that the seed messages give.
    const std::pair<const char*, const char*> bad[] = {
        {"0", "the environment variable TEST_THREADS holds `0`, but it should be a positive "
              "integer"},
        {"", "the environment variable TEST_THREADS holds ``, but it should be a positive "
             "integer"},
        {"two", "the environment variable TEST_THREADS holds `two`, but it should be a positive "
                "integer"},
        {"18446744073709551616",
         "the environment variable TEST_THREADS holds `18446744073709551616`, but it should be a "
         "positive integer"},
    };
    for (const auto& [value, message] : bad) {
        // The count of 6 would be usable, so this shows that a malformed variable is an error and
        // does not fall back to the processors.
        const auto result = count({{"TEST_THREADS", value}}, 6);
        ASSERT_TRUE(std::holds_alternative<FatalMessage>(result)) << value;
        EXPECT_EQ(std::get<FatalMessage>(result).message, message);
    }
}

}  // namespace
}  // namespace runner
