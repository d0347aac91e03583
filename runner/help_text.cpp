// The help text: one block per visible option row, then the closing text.
#include "runner/help_text.hpp"

#include <string>
#include <string_view>

#include "runner/option_table.hpp"
#include "runner/report_formats.hpp"
#include "runner/text/trim.hpp"

namespace runner {

namespace {

// Description lines end by column 24 + 54 = 78, unless a single word is longer than the width.
constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;
constexpr std::string_view blanks = " \t\r\n\v\f";

// Fills each source line greedily up to the width; lines after the first
// start in the description column.
void append_description(std::string& out, std::string_view help) {
    // The line break is written together with the indent, just before the word that needs it, so
    // the text never ends in a line of mere padding.
    const std::string indent = "\n" + std::string(description_column, ' ');
    bool first_output_line = true;
    std::string_view rest = trim_white_space(help);
    for (bool more = !rest.empty(); more;) {
        const std::size_t newline = rest.find('\n');
        std::string_view source = rest.substr(0, newline);
        more = newline != std::string_view::npos;
        if (more) rest.remove_prefix(newline + 1);
        // Every source line starts an output line of its own.
        std::size_t line_length = 0;
        while (true) {
            // Runs of blanks between words shrink to one space, and a blank source line breaks out
            // at once, leaving no empty line in the output.
            const std::size_t start = source.find_first_not_of(blanks);
            if (start == std::string_view::npos) break;
            source.remove_prefix(start);
            const std::string_view word = source.substr(0, source.find_first_of(blanks));
            source.remove_prefix(word.size());
            // The + 1 is the space before the word: after 50 characters a 3-letter word still fits
            // (50 + 1 + 3 = 54), while a 4-letter one moves to a new line. A word longer than the
            // width is not cut but gets a line to itself.
            if (line_length > 0 && line_length + 1 + word.size() <= description_width) {
                out += ' ';
                ++line_length;
            } else {
                // The caller has already padded the first line to the description column, so
                // indenting it again would shift it.
                if (!first_output_line) out += indent;
                first_output_line = false;
                line_length = 0;
            }
            out += word;
            line_length += word.size();
        }
    }
}

// Writes the head (names and hint), then pads it to the description column. For "-q, --quiet" the
// head takes 4 + 4 + 8 = 16 characters, so 8 blanks follow. The block ends without a newline;
// help_text puts the separators in.
void append_block(std::string& out, const OptionSpec& option) {
    const std::size_t block_start = out.size();
    out += "    ";
    if (option.short_name != '\0') {
        out += '-';
        out += option.short_name;
        out += option.long_name.empty() ? " " : ", ";
    } else {
        out += "    ";
    }
    if (!option.long_name.empty()) {
        out += "--";
        out += option.long_name;
        out += ' ';
    }
    if (option.kind != ArgumentKind::Flag) out += option.hint;
    const std::size_t width = out.size() - block_start;
    // A head of 24 characters or more leaves no room before the description, which then starts on
    // the next line in the same column.
    if (width < description_column) {
        out.append(description_column - width, ' ');
    } else {
        out += '\n';
        out.append(description_column, ' ');
    }
    append_description(out, option.help);
}

constexpr std::string_view closing_text =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    .function = {.plain = body}   - A test: body takes no arguments and\n"
    "                                    returns a runner::CaseResult.\n"
    "    .function = {.bench = body}   - A benchmark: body takes one argument,\n"
    "                                    a runner::Bencher&.\n"
    "    .should_panic = PanicExpectation::expected_with_message(\"text\")\n"
    "                                  - The test passes only if it raises a\n"
    "                                    failure; with a text, the failure message\n"
    "                                    must contain it (expected() takes none).\n"
    "    .ignore = true                - The test runs only with --ignored or\n"
    "                                    --include-ignored.\n";

}  // namespace

std::string help_text(std::string_view program_name) {
    std::string out;
    out.reserve(4096);
    out += "Usage: ";
    out += program_name;
    out += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    // Rows from visible_row_count on are left out, so a hidden option has to sit after the visible
    // ones in the table.
    for (std::size_t i = 0; i < visible_row_count; ++i) {
        if (i > 0) out += '\n';
        // The hint and help of the Format row are made at run time, so a copy of the row is filled
        // in and the table itself stays unchanged.
        if (i == static_cast<std::size_t>(Row::Format)) {
            const std::string hint = format_hint();
            const std::string help = format_help(option_table[i].help);
            OptionSpec row = option_table[i];
            row.hint = hint;
            row.help = help;
            append_block(out, row);
        } else {
            append_block(out, option_table[i]);
        }
    }
    out += "\n\n\n";
    out += closing_text;
    return out;
}

}  // namespace runner
