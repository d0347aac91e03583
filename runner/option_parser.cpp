/*
 * Turns the arguments and the environment into run options or into one reason for stopping. A
 * single scan sends free arguments to the filters and skip values to the skip list, and counts
 * each option in a table indexed by Row; parse_command_line then interprets those counts step by
 * step. The order of the steps is part of the behaviour, because the first check that fails
 * decides the answer. Variables are read at the step that needs them, so one that the command line
 * has made irrelevant cannot cause an error. Bad arguments give Rejected, malformed variables
 * FatalMessage.
 */
#include "runner/option_parser.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "runner/text/number.hpp"
#include "runner/option_table.hpp"
#include "runner/platform/system.hpp"
#include "runner/report_formats.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

// What scanning learned about one row. Values are views into the
// arguments, so scanning allocates nothing beyond the result's lists.
struct Occurrences {
    std::size_t count = 0;
    // Stays empty for flags. As "--logfile=" gives an empty value too, whether an option was given
    // must be read from count, not from this.
    std::string_view first_value;
};

// A Row doubles as the index here and into option_table, so the enumerators must keep the order of
// the table's rows.
class Scan {
public:
    Occurrences& operator[](Row row) { return hits_[static_cast<std::size_t>(row)]; }
    const Occurrences& operator[](Row row) const { return hits_[static_cast<std::size_t>(row)]; }
    bool given(Row row) const { return (*this)[row].count > 0; }
    std::string_view value(Row row) const { return (*this)[row].first_value; }

private:
    std::array<Occurrences, row_count> hits_{};
};

std::optional<Row> find_short(char letter) {
    for (std::size_t i = 0; i < row_count; ++i) {
        // NUL in the table marks a row without a short name; the first test keeps a NUL in an
        // argument from matching such a row.
        if (option_table[i].short_name != '\0' && option_table[i].short_name == letter) {
            return static_cast<Row>(i);
        }
    }
    return std::nullopt;
}

std::optional<Row> find_long(std::string_view name) {
    for (std::size_t i = 0; i < row_count; ++i) {
        // Rows such as Z have no long name. Without the first test, the empty name in "--=value"
        // would match one of them.
        if (!option_table[i].long_name.empty() && option_table[i].long_name == name) {
            return static_cast<Row>(i);
        }
    }
    return std::nullopt;
}

// Joins the pieces into a string that the result owns, so callers may pass views of the arguments
// or of temporaries.
Rejected reject(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::string message;
    message.reserve(a.size() + b.size() + c.size());
    message.append(a).append(b).append(c);
    return Rejected{std::move(message)};
}

// Records one occurrence of a row, taking its value from the attached text
// or from the next argument. `typed` is the name as the user wrote it.
std::optional<Rejected> take(Scan& scan, RunOptions& result, Row row, std::string_view typed,
                             std::optional<std::string_view> attached,
                             std::span<const std::string> arguments, std::size_t& index) {
    const OptionSpec& row_option = spec_of(row);
    Occurrences& hits = scan[row];
    if (row_option.kind == ArgumentKind::Flag) {
        // An attached value counts even when it is empty, so "--help=" is refused as well.
        if (attached) return reject("Option '", typed, "' does not take an argument");
        ++hits.count;
        return std::nullopt;
    }
    std::string_view value;
    if (attached) {
        value = *attached;
    } else if (index + 1 < arguments.size()) {
        // Moving the caller's index consumes the next argument, so the scan does not look at it
        // again. It is taken whatever it looks like: "--skip --" skips the text "--" and does not
        // end the options.
        value = arguments[++index];
    } else {
        return reject("Argument to option '", typed, "' missing");
    }
    // The test sees the count from before the increment, so only the first occurrence stores its
    // value.
    if (hits.count++ == 0) hits.first_value = value;
    // Each value of a RepeatedValue row lands in the skip list; a second option of that kind would
    // need a target of its own here.
    if (row_option.kind == ArgumentKind::RepeatedValue) result.skip.emplace_back(value);
    return std::nullopt;
}

// One left-to-right pass: free arguments go to the filters, options to the
// occurrence table. The first error ends it.
std::optional<Rejected> scan_arguments(std::span<const std::string> arguments, Scan& scan,
                                       RunOptions& result) {
    bool options_ended = false;
    // Index 0 is the program name. With an empty list the loop does not run at all.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        // The size test makes the empty string and a lone "-" free arguments. Once the options
        // have ended, even a second "--" becomes a filter.
        if (options_ended || argument.size() < 2 || argument.front() != '-') {
            result.filters.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument.starts_with("--")) {
            const std::string_view body = argument.substr(2);
            const std::size_t equals = body.find('=');
            // Only the first '=' splits, so "--skip=a=b" has the value "a=b". Without one, equals
            // is npos and the name is the whole body.
            const std::string_view name = body.substr(0, equals);
            std::optional<std::string_view> attached;
            if (equals != std::string_view::npos) attached = body.substr(equals + 1);
            // "--q" is "-q": a one-letter name can only be a short name.
            const std::optional<Row> row = name.size() == 1 ? find_short(name.front())
                                                            : find_long(name);
            if (!row) return reject("Unrecognized option: '", name, "'");
            if (auto error = take(scan, result, *row, name, attached, arguments, index)) {
                return error;
            }
            continue;
        }
        // A group of short options: flags in a row, or one letter that
        // takes the rest of the argument as its value.
        std::size_t at = 1;
        // In "-qZ" the q is counted as a flag, and Z, with nothing left behind it, takes the next
        // argument. In "-Zunstable-options" the rest of the argument is the value.
        while (at < argument.size()) {
            // Letters are cut by UTF-8 length so that an unknown non-ASCII letter appears whole in
            // the message. Only one-byte letters can name an option.
            const std::size_t length = decode_utf8(argument.substr(at)).length;
            const std::string_view letter = argument.substr(at, length);
            const std::optional<Row> row = length == 1 ? find_short(letter.front())
                                                       : std::nullopt;
            if (!row) return reject("Unrecognized option: '", letter, "'");
            at += length;
            if (spec_of(*row).kind == ArgumentKind::Flag) {
                ++scan[*row].count;
                continue;
            }
            std::optional<std::string_view> attached;
            if (at < argument.size()) attached = argument.substr(at);
            if (auto error = take(scan, result, *row, letter, attached, arguments, index)) {
                return error;
            }
            // The option's value used up the rest of this argument, so no letters are left to
            // read.
            break;
        }
    }
    // Repeats are looked for only after the whole line has scanned without error, so an unknown
    // option later on the line is reported first.
    for (std::size_t i = 0; i < row_count; ++i) {
        const OptionSpec& row_option = option_table[i];
        if (row_option.kind == ArgumentKind::RepeatedValue || scan[static_cast<Row>(i)].count < 2) {
            continue;
        }
        const char letter[2] = {row_option.short_name, '\0'};
        // The long name is preferred whatever was typed: "-qq" is reported as 'quiet'. A row with
        // only a short name falls back to its letter.
        return reject("Option '", row_option.long_name.empty() ? std::string_view(letter) : row_option.long_name,
                      "' given more than once");
    }
    return std::nullopt;
}

// TEST_SHUFFLE and TEST_NOCAPTURE: "0" is off, any other value is on.
bool switch_variable(const Environment& env, const char* name) {
    const std::optional<std::string> value = env.get(name);
    // Unset is off as well, but a variable set to the empty string is on.
    return value && *value != "0";
}

Rejected gated_flag(std::string_view name) {
    return reject("the \"", name, "\" flag is accepted only with -Z unstable-options");
}

std::string number_reason(NumberError error) { return std::string(reason_text(error)); }

// Milliseconds as a Duration, saturating: a huge but well-formed threshold
// means "never", not a wrapped-around negative time.
Duration from_millis(std::uint64_t millis) {
    using std::chrono::milliseconds;
    // The cast truncates, so max_millis milliseconds still fit when converted back to Duration,
    // which the return below does implicitly.
    constexpr auto max_millis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(Duration::max()).count());
    if (millis > max_millis) return Duration::max();
    return milliseconds(static_cast<milliseconds::rep>(millis));
}

}  // namespace

std::optional<std::string> ProcessEnvironment::get(const char* name) const { return env_var(name); }

// The view may point into the arguments, which have to outlive it.
std::string_view program_name(std::span<const std::string> arguments) {
    return arguments.empty() ? std::string_view("...") : std::string_view(arguments.front());
}

std::variant<TimeThreshold, FatalMessage> parse_threshold(const char* variable,
                                                          std::string_view value) {
    // Only the first comma splits: "50,100,200" gives "50" and "100,200", and the second part then
    // fails as a number.
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        return FatalMessage{std::string("Duration variable ") + variable +
                            " expected to have 2 numbers separated by comma, but got " +
                            std::string(value)};
    }
    std::uint64_t millis[2] = {0, 0};
    const std::string_view parts[2] = {value.substr(0, comma), value.substr(comma + 1)};
    for (int i = 0; i < 2; ++i) {
        const auto number = parse_number(parts[i]);
        if (!std::holds_alternative<std::uint64_t>(number)) {
            return FatalMessage{std::string("Duration value in variable ") + variable +
                                " is expected to be a number, but got " + std::string(parts[i])};
        }
        millis[i] = std::get<std::uint64_t>(number);
    }
    // The numbers are compared before from_millis limits them, so two huge values in the wrong
    // order are still refused. Equal values are allowed.
    if (millis[0] > millis[1]) {
        return FatalMessage{"Test execution warn time should be less or equal to the critical time"};
    }
    return TimeThreshold{from_millis(millis[0]), from_millis(millis[1])};
}

ParseResult parse_command_line(std::span<const std::string> arguments, const Environment& env) {
    RunOptions result;
    Scan scan;
    // Scanning errors come before everything else, help included: "-h --verbose" is rejected.
    if (auto error = scan_arguments(arguments, scan, result)) return *std::move(error);

    // Answered before any variable is read or any option value is checked, so help works even
    // beside a bad value.
    if (scan.given(Row::Help)) return HelpShown{};

    bool unstable = false;
    if (scan.given(Row::Unstable)) {
        // Only the presence of the variable counts, so an empty value is enough. It is checked
        // before the value of Z, whose own error shows only where unstable features are allowed.
        if (!env.get("ALLOW_UNSTABLE")) {
            return reject(
                "the option `Z` is accepted only where unstable features are allowed "
                "(set ALLOW_UNSTABLE)");
        }
        if (scan.value(Row::Unstable) != "unstable-options") {
            return reject("Unrecognized option to `Z`");
        }
        unstable = true;
    }

    // The list order decides which flag is named when several are given: "--ensure-time
    // --fail-fast" complains about fail-fast. The shuffle options and the gated formats are
    // checked in their own steps below.
    for (const Row gated : {Row::ForceRunInProcess, Row::ExcludeShouldPanic, Row::FailFast,
                            Row::ReportTime, Row::EnsureTime}) {
        if (scan.given(gated) && !unstable) return gated_flag(spec_of(gated).long_name);
    }
    result.force_run_in_process = scan.given(Row::ForceRunInProcess);
    result.exclude_should_panic = scan.given(Row::ExcludeShouldPanic);
    result.fail_fast = scan.given(Row::FailFast);

    // Either flag switches the limits on, but only EnsureTime makes them enforced. Without both,
    // the threshold variables are not read.
    if (scan.given(Row::ReportTime) || scan.given(Row::EnsureTime)) {
        TimeLimits limits;
        limits.enforce = scan.given(Row::EnsureTime);
        // The pointers lead into the local limits, so the loop must finish before limits is copied
        // into the result.
        const std::pair<const char*, TimeThreshold*> variables[] = {
            {"TEST_TIME_UNIT", &limits.unit},
            {"TEST_TIME_INTEGRATION", &limits.integration},
            {"TEST_TIME_DOCTEST", &limits.doc},
        };
        for (const auto& [variable, threshold] : variables) {
            const std::optional<std::string> value = env.get(variable);
            // An unset variable keeps the default threshold that TimeLimits starts with.
            if (!value) continue;
            auto parsed = parse_threshold(variable, *value);
            if (auto* fatal = std::get_if<FatalMessage>(&parsed)) return std::move(*fatal);
            *threshold = std::get<TimeThreshold>(parsed);
        }
        result.time_limits = limits;
    }

    if (scan.given(Row::Shuffle)) {
        if (!unstable) return gated_flag("shuffle");
        result.shuffle = true;
    } else if (unstable) {
        // With the gate closed the variable is ignored without an error, unlike the flag, which is
        // rejected.
        result.shuffle = switch_variable(env, "TEST_SHUFFLE");
    }

    // A seed does not switch shuffling on by itself; it only fills shuffle_seed. The variable is
    // consulted only when the option is absent.
    if (scan.given(Row::ShuffleSeed)) {
        if (!unstable) {
            return reject("the \"shuffle-seed\" option is accepted only with -Z unstable-options");
        }
        const auto seed = parse_number(scan.value(Row::ShuffleSeed));
        if (const auto* error = std::get_if<NumberError>(&seed)) {
            return reject("argument for --shuffle-seed must be a number (error: ",
                          reason_text(*error), ")");
        }
        result.shuffle_seed = std::get<std::uint64_t>(seed);
    } else if (unstable) {
        if (const std::optional<std::string> value = env.get("TEST_SHUFFLE_SEED")) {
            const auto seed = parse_number(*value);
            if (const auto* error = std::get_if<NumberError>(&seed)) {
                return FatalMessage{"the environment variable TEST_SHUFFLE_SEED holds `" + *value +
                                    "`, but it should be a number (error: " +
                                    number_reason(*error) + ")"};
            }
            result.shuffle_seed = std::get<std::uint64_t>(seed);
        }
    }

    result.exact = scan.given(Row::Exact);
    result.list = scan.given(Row::List);
    result.bench = scan.given(Row::Bench);
    // Benchmarks alone leave the ordinary tests out; "--bench --test" runs both, and "--test"
    // alone changes nothing.
    result.run_cases = !result.bench || scan.given(Row::Test);

    // Copied, because the scan holds only a view into the arguments.
    if (scan.given(Row::Logfile)) result.logfile = std::string(scan.value(Row::Logfile));

    // Has to come before the choice below, which would otherwise quietly prefer Include.
    if (scan.given(Row::IncludeIgnored) && scan.given(Row::Ignored)) {
        return reject("the options --include-ignored and --ignored are mutually exclusive");
    }
    result.ignored_mode = scan.given(Row::IncludeIgnored) ? IgnoredMode::Include
                          : scan.given(Row::Ignored)      ? IgnoredMode::Only
                                                          : IgnoredMode::Normal;

    // The flags are tested first, so they win over TEST_NOCAPTURE=0 and the variable is then not
    // read.
    result.no_capture = scan.given(Row::NoCapture) || scan.given(Row::NoCaptureHidden) ||
                        switch_variable(env, "TEST_NOCAPTURE");

    if (scan.given(Row::TestThreads)) {
        const auto threads = parse_number(scan.value(Row::TestThreads));
        if (const auto* error = std::get_if<NumberError>(&threads)) {
            return reject("argument for --test-threads must be a number > 0 (error: ",
                          reason_text(*error), ")");
        }
        // The parsed number is tested, not the text, so "00" and "+0" are caught too.
        if (std::get<std::uint64_t>(threads) == 0) {
            return reject("argument for --test-threads must not be 0");
        }
        result.test_threads = std::get<std::uint64_t>(threads);
    }

    if (scan.given(Row::Color)) {
        const std::string_view color = scan.value(Row::Color);
        if (color == "auto") {
            result.color = ColorChoice::Auto;
        } else if (color == "always") {
            result.color = ColorChoice::Always;
        } else if (color == "never") {
            result.color = ColorChoice::Never;
        } else {
            return reject("argument for --color must be auto, always, or never (was ", color, ")");
        }
    }
    // NO_COLOR, the common convention, turns the automatic colour off; a
    // colour asked for by name still comes.
    if (result.color == ColorChoice::Auto) {
        // An explicit "--color auto" is treated like no option at all, and an empty NO_COLOR
        // counts as unset.
        if (const std::optional<std::string> no_color = env.get("NO_COLOR"); no_color && !no_color->empty())
            result.color = ColorChoice::Never;
    }

    if (scan.given(Row::Format)) {
        const std::string_view format = scan.value(Row::Format);
        // An unknown name is refused before the gate is considered, so "xml" gets the same message
        // with the gate open or closed.
        const FormatFacts* row = find_format(format);
        if (!row) {
            return reject("argument for --format must be " + format_choices() + " (was ", format,
                          ")");
        }
        if (row->needs_unstable && !unstable) {
            return reject("the \"", format, "\" format is accepted only with -Z unstable-options");
        }
        // A format given by name wins over Quiet: "-q --format pretty" stays pretty.
        result.format = row->format;
    } else if (scan.given(Row::Quiet)) {
        result.format = ReportFormat::Terse;
    }

    result.show_output = scan.given(Row::ShowOutput);
    return result;
}

std::variant<std::uint64_t, FatalMessage> concurrency_from(const Environment& env,
                                                           std::uint64_t processors) {
    if (const std::optional<std::string> value = env.get("TEST_THREADS")) {
        const auto threads = parse_number(*value);
        // Zero and text that is no number share one message, so one condition covers both.
        if (const auto* count = std::get_if<std::uint64_t>(&threads); count && *count > 0) {
            return *count;
        }
        return FatalMessage{"the environment variable TEST_THREADS holds `" + *value +
                            "`, but it should be a positive integer"};
    }
    // A count of 0, which std::thread::hardware_concurrency() for one answers when it cannot tell,
    // becomes 1.
    return processors == 0 ? std::uint64_t{1} : processors;
}

}  // namespace runner
