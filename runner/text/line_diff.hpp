// A unified line diff of two texts, for showing a person where two outputs
// part. Bounded in time and in the length of what it shows, so that two huge
// outputs cost little more than reading them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

struct LineDiffLimits {
    std::size_t context = 3;       // unchanged lines around each change
    std::size_t shown_lines = 200;  // lines of hunks shown before the rest is counted
    // Past this many inserted and deleted lines (Myers' D) the changed middle
    // is shown as one coarse hunk, all of it removed and then added.
    std::size_t edit_distance = 2000;
    // (lines of the changed middle) * D stays below this, so that long
    // texts with many changes fall back to the coarse hunk early.
    std::size_t work = 50'000'000;
};

// The unified diff from `before` to `after` with "--- before_label" and
// "+++ after_label" on top and "@@ -LINE,COUNT +LINE,COUNT @@" hunk heads.
// Lines end at a line feed and keep it; a last line without one is followed
// by "\ No newline at end of file". Every line is shown by visible_line.
// Past limits.shown_lines lines of hunks, the rest is counted on one line.
// Empty when the texts are equal.
std::string unified_line_diff(std::string_view before, std::string_view after,
                              std::string_view before_label, std::string_view after_label,
                              const LineDiffLimits& limits = {});

// The most bytes a shown line takes: a line of a huge output is cut there,
// so that no line of an explanation floods a terminal or a log.
inline constexpr std::size_t visible_line_width = 1024;

struct VisibleLineStyle {
    // Past this many bytes of shown text the rest of the line is left out
    // and counted: " [... N bytes left out ...]", N the bytes of `line`
    // not shown.
    std::size_t width = visible_line_width;
    // Bytes that are not UTF-8 as U+FFFD, as decode_utf8_lossy gives them,
    // rather than as \xNN.
    bool invalid_as_replacement = false;
};

// A line (without its line feed) with what a terminal hides made visible:
// a carriage return as ␍, NUL and the other control characters as their
// control pictures (U+2400 onwards, DEL as ␡), the C1 controls as \u{..},
// bytes that are not UTF-8 as \xNN, and the blanks at the end of the line
// as · (space) and ␉ (tab).
std::string visible_line(std::string_view line, const VisibleLineStyle& style = {});

}  // namespace runner
