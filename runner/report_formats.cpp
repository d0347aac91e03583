/*
 * Looks up rows of the report_formats table and builds the command line's texts from it, so a new
 * row shows up in the hint, the choices and the help without a change here.
 */
#include "runner/report_formats.hpp"

#include <algorithm>
#include <cstddef>

namespace runner {

namespace {

constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < report_formats.size(); ++i)
        if (static_cast<std::size_t>(report_formats[i].format) != i) return false;
    return true;
}
// facts_of indexes by enumerator value, so a row out of place would return another format's facts;
// this stops the build instead.
static_assert(in_enum_order(), "report_formats is indexed by ReportFormat");

}  // namespace

const FormatFacts& facts_of(ReportFormat format) {
    return report_formats[static_cast<std::size_t>(format)];
}

// The match is exact and case-sensitive.
const FormatFacts* find_format(std::string_view name) {
    for (const FormatFacts& row : report_formats)
        if (row.name == name) return &row;
    return nullptr;
}

std::string format_hint() {
    std::string out;
    for (const FormatFacts& row : report_formats) {
        if (!out.empty()) out += '|';
        out += row.name;
    }
    return out;
}

std::string format_choices() {
    std::string out;
    for (std::size_t i = 0; i < report_formats.size(); ++i) {
        // Only the last name is joined with "or": "pretty, terse, json or junit".
        if (i > 0) out += i + 1 == report_formats.size() ? " or " : ", ";
        out += report_formats[i].name;
    }
    return out;
}

std::string format_help(std::string_view first_line) {
    std::size_t width = 0;
    // Pads names to the longest one so the equals signs line up: "pretty" sets the width to 6 and
    // "json" gets two spaces.
    for (const FormatFacts& row : report_formats) width = std::max(width, row.name.size());
    std::string out(first_line);
    for (std::size_t i = 0; i < report_formats.size(); ++i) {
        const FormatFacts& row = report_formats[i];
        out += '\n';
        out += row.name;
        out.append(width - row.name.size(), ' ');
        out += " = ";
        out += row.help;
        if (i + 1 < report_formats.size()) out += ';';
    }
    return out;
}

}  // namespace runner
