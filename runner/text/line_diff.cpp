/*
 * Builds a unified diff of two texts and renders single lines so that hidden bytes show.
 * unified_line_diff gets equal, deleted and inserted runs from line_runs, hunks_of groups them
 * with context, and the lines are printed through visible_line. line_runs sets aside the common
 * start and end and hands the middle to myers; when that gives up at its edit bound, the middle
 * becomes one deletion and one insertion. Runs and pieces are views into the caller's two texts,
 * which must stay alive until the output string is built.
 */
#include "runner/text/line_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "runner/text/escape.hpp"
#include "runner/text/excerpt.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

// A stretch of lines that is equal in both texts, only in `before`
// (deleted) or only in `after` (inserted). Its text is a contiguous part of
// the one text it comes from, whole lines only.
enum class RunKind { Equal, Deleted, Inserted };

struct Run {
    RunKind kind;
    std::string_view text;
    // The same number count_lines gives for text, kept so that hunks_of can work out line numbers
    // without scanning again.
    std::size_t lines;
};

// A last line without a line feed counts as well: "a\nb" and "a\nb\n" both have 2 lines, the empty
// text has 0. This has to agree with split_lines.
std::size_t count_lines(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The lines keep their line feed, so "b" and "b\n" compare as different, which is how a lost final
// line break shows up. The views lie end to end in the text, and push in myers relies on that to
// span several lines with one view.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// The first n lines of the text, or its last n.
std::string_view head_lines(std::string_view text, std::size_t n) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < n && end < text.size(); ++i) {
        const std::size_t feed = text.find('\n', end);
        end = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    return text.substr(0, end);
}

// For "a\nb\n" and n = 1 the search starts at index 2, which skips the feed that ends the last
// line, finds the feed at index 1 and returns "b\n".
std::string_view tail_lines(std::string_view text, std::size_t n) {
    std::size_t start = text.size();
    for (std::size_t i = 0; i < n && start > 0; ++i) {
        // The line that ends just before start begins after the feed before it.
        const std::size_t feed = start >= 2 ? text.rfind('\n', start - 2) : std::string_view::npos;
        start = feed == std::string_view::npos ? 0 : feed + 1;
    }
    return text.substr(start);
}

std::uint64_t line_hash(std::string_view line) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : line) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// hashes[i] belongs to lines[i]; both have the same length.
struct HashedLines {
    std::vector<std::string_view> lines;
    std::vector<std::uint64_t> hashes;
};

HashedLines hashed(std::string_view text) {
    HashedLines result{split_lines(text), {}};
    result.hashes.reserve(result.lines.size());
    for (const std::string_view line : result.lines) result.hashes.push_back(line_hash(line));
    return result;
}

// Myers' greedy O(ND) shortest edit script between a and b as runs, or none
// when it needs more than max_d insertions and deletions. Keeps the
// furthest-reaching points of each D for the way back: O(D^2) memory.
std::optional<std::vector<Run>> myers(const HashedLines& a, const HashedLines& b,
                                      std::size_t max_d) {
    const auto n = static_cast<std::int64_t>(a.lines.size());
    const auto m = static_cast<std::int64_t>(b.lines.size());
    // The hashes settle most unequal pairs cheaply. The text is still compared, because two
    // different lines may share a hash.
    const auto same = [&](std::int64_t x, std::int64_t y) {
        return a.hashes[static_cast<std::size_t>(x)] == b.hashes[static_cast<std::size_t>(y)] &&
               a.lines[static_cast<std::size_t>(x)] == b.lines[static_cast<std::size_t>(y)];
    };
    // n + m edits always suffice (delete all of a, insert all of b), so a larger bound would only
    // make v bigger.
    const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(
        max_d, static_cast<std::size_t>(n + m)));
    // Diagonals run from -limit to limit, with one spare slot on either side. Step 0 reads at(1),
    // and the 0 stored there starts the path at x = 0.
    const std::int64_t offset = limit + 1;
    std::vector<std::int64_t> v(static_cast<std::size_t>(2 * limit + 3), 0);
    // trace[d] holds v[-d..d] as it was after step d.
    std::vector<std::vector<std::int64_t>> trace;
    const auto at = [&](std::int64_t k) -> std::int64_t& {
        return v[static_cast<std::size_t>(k + offset)];
    };
    std::optional<std::int64_t> found;
    for (std::int64_t d = 0; d <= limit && !found; ++d) {
        // v holds the furthest x reached on each diagonal k = x - y. Step d writes only diagonals
        // of the same parity as d, so the neighbours k - 1 and k + 1 still hold the values of step
        // d - 1 although v is updated in place.
        for (std::int64_t k = -d; k <= d; k += 2) {
            // Coming from k + 1 keeps x and is an insertion; coming from k - 1 raises x by one and
            // is a deletion. The outermost diagonals have only one neighbour from the step before.
            std::int64_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1)
                                                                              : at(k - 1) + 1;
            std::int64_t y = x - k;
            while (x < n && y < m && same(x, y)) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) {
                // d grows by one each round, so the first path to reach both ends has the fewest
                // edits.
                found = d;
                break;
            }
        }
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (!found) return std::nullopt;

    // Back from the end, one edit per step; runs come out last first.
    std::vector<Run> reversed;
    // Records lines [begin, end) of one side as a run; an empty range adds nothing.
    const auto push = [&](RunKind kind, const HashedLines& from, std::int64_t begin,
                          std::int64_t end) {
        if (begin == end) return;
        const std::string_view first = from.lines[static_cast<std::size_t>(begin)];
        const std::string_view last = from.lines[static_cast<std::size_t>(end - 1)];
        const std::string_view text(first.data(),
                                    static_cast<std::size_t>(last.data() + last.size() - first.data()));
        const auto count = static_cast<std::size_t>(end - begin);
        // The walk goes backwards, so the new lines lie directly before those of the last run in
        // the same text. The joined view therefore starts at the new lines and keeps the old end.
        if (!reversed.empty() && reversed.back().kind == kind) {
            reversed.back().text = std::string_view(text.data(), reversed.back().text.data() +
                                                                      reversed.back().text.size() -
                                                                      text.data());
            reversed.back().lines += count;
        } else {
            reversed.push_back({kind, text, count});
        }
    };
    std::int64_t x = n;
    std::int64_t y = m;
    for (std::int64_t d = *found; d > 0; --d) {
        // Undoes step d by making the forward loop's choice again from the values it saw then. The
        // condition for down must stay the same as the one there, or the walk leaves the path that
        // was found.
        const std::vector<std::int64_t>& previous = trace[static_cast<std::size_t>(d - 1)];
        const auto before = [&](std::int64_t k) {
            // trace[d - 1] begins at diagonal -(d - 1), so diagonal k is at index k + d - 1.
            return previous[static_cast<std::size_t>(k + d - 1)];
        };
        const std::int64_t k = x - y;
        const bool down = k == -d || (k != d && before(k - 1) < before(k + 1));
        const std::int64_t previous_k = down ? k + 1 : k - 1;
        const std::int64_t previous_x = before(previous_k);
        const std::int64_t previous_y = previous_x - previous_k;
        // Where the equal lines after this edit begin: an insertion leaves x alone, a deletion
        // uses up one line of a.
        const std::int64_t snake_x = down ? previous_x : previous_x + 1;
        push(RunKind::Equal, a, snake_x, x);
        if (down)
            push(RunKind::Inserted, b, previous_y, previous_y + 1);
        else
            push(RunKind::Deleted, a, previous_x, previous_x + 1);
        x = previous_x;
        y = previous_y;
    }
    // With no edits left, what remains are the equal lines step 0 matched at the very start.
    push(RunKind::Equal, a, 0, x);
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

// The runs from before to after: the common first and last lines are set
// aside before the middle is compared line by line, so that two long texts
// that differ in one place cost one pass over their bytes.
std::vector<Run> line_runs(std::string_view before, std::string_view after,
                           const LineDiffLimits& limits) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(shorter),
                      after.begin())
            .first -
        before.begin());
    // Back to the start of the line the difference is in.
    const std::size_t feed = prefix == 0 ? std::string_view::npos : before.rfind('\n', prefix - 1);
    // "a\nxy\n" and "a\nxz\n" share 3 bytes; the last feed among them is at index 1, so the prefix
    // shrinks to 2, the start of the differing line.
    prefix = feed == std::string_view::npos ? 0 : feed + 1;

    std::size_t suffix = 0;
    // The bound keeps suffix and prefix from overlapping in the shorter text; without it the
    // lengths of the middle parts could wrap below zero. For "a\n" and "a\na\n" the prefix takes 2
    // bytes and none are left for the suffix.
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // Forward to the start of a line in both texts.
    const auto line_start = [&](std::string_view text) {
        const std::size_t start = text.size() - suffix;
        return start == prefix || text[start - 1] == '\n';
    };
    // The common end may begin inside a line. "a\r\nb\n" and "a\nb\n" share "\nb\n", but in the
    // first text a carriage return stands before it, so the part up to the first feed is given
    // back to the middle and "b\n" remains.
    if (suffix > 0 && !(line_start(before) && line_start(after))) {
        const std::string_view common = before.substr(before.size() - suffix);
        const std::size_t first_feed = common.find('\n');
        suffix = first_feed == std::string_view::npos ? 0 : suffix - (first_feed + 1);
    }

    std::vector<Run> runs;
    const auto add = [&runs](RunKind kind, std::string_view text) {
        if (!text.empty()) runs.push_back({kind, text, count_lines(text)});
    };
    add(RunKind::Equal, before.substr(0, prefix));
    const std::string_view middle_before = before.substr(prefix, before.size() - prefix - suffix);
    const std::string_view middle_after = after.substr(prefix, after.size() - prefix - suffix);
    const HashedLines a = hashed(middle_before);
    const HashedLines b = hashed(middle_after);
    const std::size_t size = a.lines.size() + b.lines.size();
    // With the default limits the work bound takes over above 25,000 lines: 50,000 lines allow
    // 1,000 edits. The divisor is kept at 1 or more for an empty middle.
    const std::size_t max_d = std::min(limits.edit_distance, limits.work / std::max<std::size_t>(size, 1));
    if (auto middle = myers(a, b, max_d)) {
        runs.insert(runs.end(), middle->begin(), middle->end());
    } else {
        add(RunKind::Deleted, middle_before);
        add(RunKind::Inserted, middle_after);
    }
    add(RunKind::Equal, before.substr(before.size() - suffix));
    return runs;
}

// A piece of a hunk: some lines of one run.
struct Piece {
    RunKind kind;
    std::string_view text;
    std::size_t lines;
};

struct Hunk {
    std::size_t before_start = 0;  // 1-based
    std::size_t before_lines = 0;
    std::size_t after_start = 0;
    std::size_t after_lines = 0;
    std::vector<Piece> pieces;
};

// Walks the runs with at most one hunk open. A change opens one if needed, and a long equal run
// closes it and opens the next one with the lines just before the following change.
std::vector<Hunk> hunks_of(const std::vector<Run>& runs, std::size_t context) {
    std::vector<Hunk> hunks;
    std::optional<Hunk> open;
    std::size_t before_line = 1;
    std::size_t after_line = 1;
    // Needs an open hunk. Equal lines count on both sides, deleted ones only before, inserted ones
    // only after.
    const auto add = [&open](RunKind kind, std::string_view text, std::size_t lines) {
        if (lines == 0) return;
        open->pieces.push_back({kind, text, lines});
        if (kind != RunKind::Inserted) open->before_lines += lines;
        if (kind != RunKind::Deleted) open->after_lines += lines;
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        if (run.kind != RunKind::Equal) {
            if (!open) {
                open = Hunk{before_line, 0, after_line, 0, {}};
            }
            add(run.kind, run.text, run.lines);
            (run.kind == RunKind::Deleted ? before_line : after_line) += run.lines;
            continue;
        }
        const bool last = i + 1 == runs.size();
        // A gap of up to twice the context would be shown whole anyway, as the end of one hunk and
        // the start of the next, so it joins them. With 3 lines of context, six equal lines join
        // and seven split.
        if (open && !last && run.lines <= 2 * context) {
            add(RunKind::Equal, run.text, run.lines);
        } else {
            if (open) {
                const std::size_t shown = std::min(context, run.lines);
                add(RunKind::Equal, head_lines(run.text, shown), shown);
                hunks.push_back(std::move(*open));
                open.reset();
            }
            if (!last) {
                const std::size_t shown = std::min(context, run.lines);
                open = Hunk{before_line + run.lines - shown, 0, after_line + run.lines - shown, 0, {}};
                add(RunKind::Equal, tail_lines(run.text, shown), shown);
            }
        }
        // Moved on only now, because the hunk start above is reckoned from the first line of this
        // run.
        before_line += run.lines;
        after_line += run.lines;
    }
    // A hunk is still open here when the last run is a change.
    if (open) hunks.push_back(std::move(*open));
    return hunks;
}

std::string range_text(std::size_t start, std::size_t lines) {
    // An empty range names the line before it, as unified diffs do.
    return std::to_string(lines == 0 ? start - 1 : start) + "," + std::to_string(lines);
}

}  // namespace

// Renders one piece at a time, a trailing blank or a UTF-8 sequence, and takes back the piece that
// would pass the width. The note about left-out bytes comes on top of the width.
std::string visible_line(std::string_view line, const VisibleLineStyle& style) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::size_t body_end = line.find_last_not_of(" \t") + 1;  // npos + 1 == 0
    std::string shown;
    shown.reserve(std::min(line.size(), style.width) + 32);
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t before = shown.size();
        std::size_t length = 1;
        if (i >= body_end) {
            shown += line[i] == ' ' ? "\u00B7" : "\u2409";
        } else {
            const Utf8Sequence sequence = decode_utf8(line.substr(i, body_end - i));
            const auto byte = static_cast<unsigned char>(line[i]);
            length = sequence.length;
            if (!sequence.valid && style.invalid_as_replacement) {
                shown += replacement_character;
            } else if (!sequence.valid) {
                // An invalid sequence can span several bytes, and each is written out; the
                // replacement style above gives one character for the whole sequence.
                for (std::size_t j = 0; j < sequence.length; ++j) {
                    const auto bad = static_cast<unsigned char>(line[i + j]);
                    shown += "\\x";
                    shown += hex[bad >> 4];
                    shown += hex[bad & 0xF];
                }
            } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                append_control_picture(shown, byte);
            } else if (is_c1_control(sequence.code_point)) {
                append_code_point_escape(shown, sequence.code_point);
            } else {
                shown.append(line.substr(i, sequence.length));
            }
        }
        if (shown.size() > style.width) {
            // Dropping the whole piece avoids cutting inside a sequence or an escape. i has not
            // moved yet, so the count includes the dropped bytes: at width 6, "abcde" and a
            // two-byte letter keep 5 bytes and report 2.
            shown.resize(before);
            shown += ' ';
            shown += left_out_text(line.size() - i);
            break;
        }
        i += length;
    }
    return shown;
}

std::string unified_line_diff(std::string_view before, std::string_view after,
                              std::string_view before_label, std::string_view after_label,
                              const LineDiffLimits& limits) {
    if (before == after) return {};
    const std::vector<Hunk> hunks = hunks_of(line_runs(before, after, limits), limits.context);
    std::string out = "--- " + std::string(before_label) + "\n+++ " + std::string(after_label) + "\n";
    // Counts lines over all hunks. The labels, hunk heads and missing-newline notes are not part
    // of it.
    std::size_t shown = 0;
    std::size_t left_out = 0;
    for (const Hunk& hunk : hunks) {
        // Once the limit is reached, later hunks get no head and their lines are only counted. A
        // head already written still gives the hunk's full size, even if its lines are cut short.
        if (shown < limits.shown_lines)
            out += "@@ -" + range_text(hunk.before_start, hunk.before_lines) + " +" +
                   range_text(hunk.after_start, hunk.after_lines) + " @@\n";
        for (const Piece& piece : hunk.pieces) {
            if (shown >= limits.shown_lines) {
                left_out += piece.lines;
                continue;
            }
            const char mark = piece.kind == RunKind::Equal     ? ' '
                              : piece.kind == RunKind::Deleted ? '-'
                                                               : '+';
            std::string_view rest = piece.text;
            std::size_t done = 0;
            for (; done < piece.lines && shown < limits.shown_lines; ++done, ++shown) {
                const std::size_t feed = rest.find('\n');
                const std::size_t length = feed == std::string_view::npos ? rest.size() : feed;
                out += mark;
                out += visible_line(rest.substr(0, length));
                out += '\n';
                if (feed == std::string_view::npos) out += "\\ No newline at end of file\n";
                // The last line may have no feed to skip, so length + 1 can be one past the end of
                // rest.
                rest.remove_prefix(std::min(rest.size(), length + 1));
            }
            // The lines of a piece that the limit cut in the middle.
            left_out += piece.lines - done;
        }
    }
    if (left_out > 0)
        out += "... " + std::to_string(left_out) + (left_out == 1 ? " more line" : " more lines") +
               " of the diff left out\n";
    return out;
}

}  // namespace runner
