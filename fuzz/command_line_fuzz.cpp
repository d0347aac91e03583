// The command-line parser on any argument vector and any environment
// values, through its environment seam. For every input it must answer
// exactly one of: help, a rejection with one of its messages, a fatal
// message for a malformed variable it was asked to read, or options that
// keep their own rules. It answers the same twice, asks only for its own
// variables, and never creates a file (the log file included, which only a
// listing or a run may make).
//
// Input: fields separated by NUL bytes. A field that starts with \x01 is an
// environment entry NAME=VALUE; every other field is an argument, the
// first being the program name.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "runner/help_text.hpp"
#include "runner/option_parser.hpp"

namespace {

using runner::ParseResult;
using runner::RunOptions;

const std::set<std::string, std::less<>> own_variables = {
    "ALLOW_UNSTABLE", "NO_COLOR", "TEST_NOCAPTURE",        "TEST_SHUFFLE",      "TEST_SHUFFLE_SEED",
    "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
};

class FuzzEnvironment final : public runner::Environment {
public:
    std::vector<std::pair<std::string, std::string>> entries;
    mutable std::set<std::string> asked;

    std::optional<std::string> get(const char* name) const override {
        asked.insert(name);
        return lookup(name);
    }

    // Whether the parser would find the variable set.
    bool has(std::string_view name) const { return lookup(name).has_value(); }

private:
    std::optional<std::string> lookup(std::string_view name) const {
        for (const auto& [key, value] : entries) {
            // A value that is not text counts as unset, as in the process.
            if (key == name) return fuzz::is_utf8(value) ? std::optional(value) : std::nullopt;
        }
        return std::nullopt;
    }
};

// A form of the answer that two answers can be compared by.
std::string describe(const ParseResult& result) {
    if (std::holds_alternative<runner::HelpShown>(result)) return "help";
    if (const auto* rejected = std::get_if<runner::Rejected>(&result))
        return "rejected: " + rejected->message;
    if (const auto* fatal = std::get_if<runner::FatalMessage>(&result))
        return "fatal: " + fatal->message;
    const RunOptions& o = std::get<RunOptions>(result);
    std::string d = "options:";
    const auto add = [&](auto value) { d += " " + std::to_string(value); };
    add(static_cast<int>(o.format));
    add(static_cast<int>(o.color));
    add(o.show_output);
    add(o.time_limits.has_value());
    if (o.time_limits) {
        add(o.time_limits->enforce);
        for (const auto& t : {o.time_limits->unit, o.time_limits->integration, o.time_limits->doc}) {
            add(t.warn.count());
            add(t.critical.count());
        }
    }
    add(o.no_capture);
    d += " log[" + o.logfile.value_or("-") + "]";
    add(o.list);
    for (const std::string& filter : o.filters) d += " filter[" + filter + "]";
    add(o.exact);
    for (const std::string& skip : o.skip) d += " skip[" + skip + "]";
    add(static_cast<int>(o.ignored_mode));
    add(o.exclude_should_panic);
    add(o.bench);
    add(o.run_cases);
    add(o.test_threads.value_or(0));
    add(o.fail_fast);
    add(o.force_run_in_process);
    add(o.shuffle);
    add(o.shuffle_seed.has_value());
    add(o.shuffle_seed.value_or(0));
    return d;
}

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> openings) {
    return std::any_of(openings.begin(), openings.end(),
                       [&](std::string_view opening) { return text.starts_with(opening); });
}

// Could this argument list ask for help at all: --help, --h, or a group of
// short options holding h? (A "--" does not settle it: it may be the value
// of an option before it.)
bool mentions_help(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "--h") return true;
        if (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('h') != std::string::npos)
            return true;
    }
    return false;
}

bool path_exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Every path an argument could name as a log file: the argument itself,
// or what follows an "=" or the letters of a short group.
std::vector<std::string> candidate_paths(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    for (const std::string& a : arguments) {
        if (a.empty()) continue;
        paths.push_back(a);
        if (const std::size_t eq = a.find('='); eq != std::string::npos) paths.push_back(a.substr(eq + 1));
    }
    return paths;
}

// The arguments after the program name.
std::span<const std::string> typed(const std::vector<std::string>& arguments) {
    return arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1);
}

void check_options(const RunOptions& o, const std::vector<std::string>& arguments,
                   const FuzzEnvironment& env) {
    const std::span<const std::string> args = typed(arguments);
    // Experimental settings leave their defaults only through the gate.
    const bool gate_possible =
        env.has("ALLOW_UNSTABLE") &&
        std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a.find("unstable-options") != std::string::npos;
        });
    const bool experimental = o.format == runner::ReportFormat::Json ||
                              o.format == runner::ReportFormat::Junit || o.time_limits ||
                              o.shuffle || o.shuffle_seed || o.fail_fast ||
                              o.exclude_should_panic || o.force_run_in_process;
    FUZZ_CHECK(!experimental || gate_possible, describe(o));

    FUZZ_CHECK(!o.test_threads || *o.test_threads > 0, describe(o));
    if (o.time_limits) {
        for (const auto& t : {o.time_limits->unit, o.time_limits->integration, o.time_limits->doc})
            FUZZ_CHECK(t.warn <= t.critical && t.warn.count() >= 0, describe(o));
    }
    // Filters are whole arguments, in order; skips are values that were typed.
    std::size_t next = 0;
    for (const std::string& filter : o.filters) {
        while (next < args.size() && args[next] != filter) ++next;
        FUZZ_CHECK(next < args.size(), filter);
        ++next;
    }
    for (const std::string& skip : o.skip) {
        FUZZ_CHECK(std::any_of(args.begin(), args.end(),
                               [&](const std::string& a) { return a.ends_with(skip); }),
                   skip);
    }
    if (o.logfile) {
        FUZZ_CHECK(std::any_of(args.begin(), args.end(),
                               [&](const std::string& a) { return a.ends_with(*o.logfile); }),
                   *o.logfile);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    FuzzEnvironment env;
    for (std::string& field : fuzz::split(fuzz::as_text(data, size), '\0')) {
        if (!field.empty() && field[0] == '\x01') {
            const std::size_t eq = field.find('=');
            if (eq != std::string::npos)
                env.entries.emplace_back(field.substr(1, eq - 1), field.substr(eq + 1));
        } else {
            arguments.push_back(std::move(field));
        }
    }

    const std::vector<std::string> paths = candidate_paths(arguments);
    std::vector<bool> existed;
    for (const std::string& path : paths) existed.push_back(path_exists(path));

    const ParseResult result = runner::parse_command_line(arguments, env);
    const std::string described = describe(result);
    FUZZ_CHECK(describe(runner::parse_command_line(arguments, env)) == described, described);
    for (const std::string& name : env.asked) FUZZ_CHECK(own_variables.contains(name), name);
    for (std::size_t i = 0; i < paths.size(); ++i)
        FUZZ_CHECK(existed[i] || !path_exists(paths[i]), paths[i]);

    if (std::holds_alternative<runner::HelpShown>(result)) {
        FUZZ_CHECK(mentions_help(arguments), described);
        const std::string name(runner::program_name(arguments));
        const std::string help = runner::help_text(name);
        FUZZ_CHECK(help.starts_with("Usage: " + name + " [OPTIONS] [FILTERS...]\n\nOptions:\n"),
                   help);
    } else if (const auto* rejected = std::get_if<runner::Rejected>(&result)) {
        FUZZ_CHECK(starts_with_any(rejected->message,
                                   {"Unrecognized option: '", "Argument to option '", "Option '",
                                    "the option `Z` is accepted only",
                                    "Unrecognized option to `Z`", "the \"",
                                    "argument for --shuffle-seed must be a number (error: ",
                                    "the options --include-ignored and --ignored are mutually "
                                    "exclusive",
                                    "argument for --test-threads must",
                                    "argument for --color must be auto, always, or never (was ",
                                    "argument for --format must be pretty, terse, json or junit "
                                    "(was "}),
                   rejected->message);
    } else if (const auto* fatal = std::get_if<runner::FatalMessage>(&result)) {
        // Only a malformed variable that the options made it read.
        const bool timing = env.has("TEST_TIME_UNIT") || env.has("TEST_TIME_INTEGRATION") ||
                            env.has("TEST_TIME_DOCTEST");
        FUZZ_CHECK(timing || env.has("TEST_SHUFFLE_SEED"), fatal->message);
        FUZZ_CHECK(starts_with_any(fatal->message,
                                   {"Duration variable ", "Duration value in variable ",
                                    "Test execution warn time should be less or equal",
                                    "the environment variable TEST_SHUFFLE_SEED holds `"}),
                   fatal->message);
    } else {
        check_options(std::get<RunOptions>(result), arguments, env);
    }
    return 0;
}
