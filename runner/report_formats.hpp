// The report formats, one row each: everything the command line, the help,
// the driver and the reporters need to know of a format apart from its
// reporter. Adding a format is a row here, an enumerator in ReportFormat,
// its reporter file and its factories' entry in report/format_reporters.cpp.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runner/options.hpp"

namespace runner {

struct FormatFacts {
    ReportFormat format;
    std::string_view name;  // the --format value
    std::string_view help;  // its line in the help text
    bool needs_unstable;    // accepted only with -Z unstable-options
    // Standard output is a document that programs read: nothing else may
    // be written there, not even a warning.
    bool document;
};

// In ReportFormat order, which is also the order of the help text.
inline constexpr std::array<FormatFacts, 4> report_formats{{
    {ReportFormat::Pretty, "pretty", "Print verbose output", false, false},
    {ReportFormat::Terse, "terse", "Display one character per test", false, false},
    {ReportFormat::Json, "json", "Output a json document", true, true},
    {ReportFormat::Junit, "junit", "Output a JUnit document", true, true},
}};

const FormatFacts& facts_of(ReportFormat format);

// The row of a --format value; nothing for a name no row has.
const FormatFacts* find_format(std::string_view name);

// The names joined for the help hint ("a|b") and the rejection ("a, b or c").
std::string format_hint();
std::string format_choices();

// The --format row's help: its first line, then a line per format.
std::string format_help(std::string_view first_line);

}  // namespace runner
