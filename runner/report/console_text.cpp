/*
 * Builds the text that the console reports share. The short pieces are returned as strings for the
 * caller to write, while the results section and the summary line go straight to a ReportOutput in
 * several writes. A failed write ends those two at once with its error, so part of the text may
 * already be out.
 */
#include "runner/report/console_text.hpp"

#include <algorithm>

#include "runner/report/text.hpp"
#include "runner/text/escape.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

// Only exactly one is singular: 0 gives "0 tests", 1 gives "1 test".
std::string count_phrase(std::size_t count, std::string_view singular) {
    std::string phrase = std::to_string(count) + " " + std::string(singular);
    if (count != 1) phrase += "s";
    return phrase;
}

}  // namespace

std::string listing_line(const CaseDescriptor& descriptor, std::string_view kind_word) {
    return descriptor.name + ": " + std::string(kind_word) + "\n";
}

std::string listing_count_text(const DiscoveryCounts& counts) {
    std::string text;
    // Either kind alone is enough for the empty line; with neither, the text is just "0 tests, 0
    // benchmarks".
    if (counts.tests + counts.benchmarks != 0) text += "\n";
    text += count_phrase(counts.tests, "test") + ", " +
            count_phrase(counts.benchmarks, "benchmark") + "\n";
    return text;
}

std::string run_start_text(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    std::string text = "\nrunning " + count_phrase(count, "test");
    // Tests for presence, not value, so a seed of 0 is still shown.
    if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    return text + "\n";
}

std::string timed_out_text(const CaseDescriptor& descriptor) {
    return "test " + descriptor.name + " has been running for over " +
           std::to_string(long_running_period.count()) + " seconds\n";
}

Status write_results_section(ReportOutput& output, const std::vector<CaseWithOutput>& entries,
                             std::string_view title, bool visible_controls) {
    // Written twice, above the captured output and again above the names. When no entry printed
    // anything, the two headings follow each other directly.
    const std::string heading = "\n" + std::string(title) + ":\n";
    RUNNER_TRY(write_plain(output, heading));

    std::string blocks;
    for (const auto& [descriptor, captured] : entries) {
        // Such an entry gets no block but still appears among the names below.
        if (captured.empty()) continue;
        blocks += "---- " + descriptor.name + " stdout ----\n";
        blocks += visible_controls ? terminal_visible(captured) : decode_utf8_lossy(captured);
        // Added even when the output ends in a line feed of its own, which then leaves an empty
        // line between blocks.
        blocks += "\n";
    }
    if (!blocks.empty()) {
        RUNNER_TRY(write_plain(output, "\n"));
        RUNNER_TRY(write_plain(output, blocks));
    }

    RUNNER_TRY(write_plain(output, heading));
    // Views into the entries, so sorting them copies no names and leaves the order of the blocks
    // as the entries had it.
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.first.name);
    // Byte order: string_view compares as unsigned bytes, whatever the
    // signedness of char.
    std::sort(names.begin(), names.end());
    std::string list;
    for (std::string_view name : names) list += "    " + std::string(name) + "\n";
    // Without entries the section is its two headings and nothing more.
    if (list.empty()) return {};
    return write_plain(output, list);
}

Status write_summary_line(ReportOutput& output, bool use_color, const RunState& state) {
    RUNNER_TRY(write_plain(output, "\ntest result: "));
    // Failures alone decide the word: a run in which nothing passed is still "ok".
    if (state.failed == 0) {
        RUNNER_TRY(write_colored(output, use_color, "ok", colour::green));
    } else {
        RUNNER_TRY(write_colored(output, use_color, "FAILED", colour::red));
    }
    RUNNER_TRY(write_plain(output, ". " + std::to_string(state.passed) + " passed; " +
                                       std::to_string(state.failed) + " failed; " +
                                       std::to_string(state.ignored) + " ignored; " +
                                       std::to_string(state.measured) + " measured; " +
                                       std::to_string(state.filtered_out) + " filtered out"));
    // The run driver always sets the elapsed time before the summary.
    const Duration elapsed = state.exec_time.value_or(Duration::zero());
    RUNNER_TRY(write_plain(output, "; finished in " + format_seconds_two_decimals(elapsed) + "s"));
    return write_plain(output, "\n\n");
}

}  // namespace runner
