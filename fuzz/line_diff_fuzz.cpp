// The line diff: two texts (split at the first NUL) and small limits taken
// from the input. Whatever the texts, the diff is empty exactly when they
// are equal and is valid UTF-8; with context enough to make one hunk and no
// cap, its " " and "-" lines are the first text's lines and its " " and "+"
// lines the second's, in order, whether Myers found the script or the edit
// bound gave a coarse hunk.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "runner/text/line_diff.hpp"

namespace {

// The text's lines as the diff shows them.
std::vector<std::string> shown_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        lines.push_back(runner::visible_line(text.substr(0, feed)));
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    if (input.empty()) return 0;
    const std::size_t bound = static_cast<unsigned char>(input.front()) % 8;
    input.remove_prefix(1);
    const std::size_t nul = input.find('\0');
    const std::string_view before = input.substr(0, nul);
    const std::string_view after = nul == std::string_view::npos ? "" : input.substr(nul + 1);

    runner::LineDiffLimits limits;
    limits.edit_distance = bound;
    const std::string capped = runner::unified_line_diff(before, after, "a", "b", limits);
    FUZZ_CHECK(capped.empty() == (before == after), capped);
    FUZZ_CHECK(fuzz::is_utf8(capped), capped);

    limits.context = size + 1;
    limits.shown_lines = 4 * size + 4;
    const std::string whole = runner::unified_line_diff(before, after, "a", "b", limits);
    std::vector<std::string> old_lines;
    std::vector<std::string> new_lines;
    std::string_view rest = whole;
    // The two labels come first and only there: further on, a removed line
    // "-- x" reads "--- x" and is no label.
    std::size_t labels = 2;
    for (std::size_t feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
        const std::string_view line = rest.substr(0, feed);
        rest.remove_prefix(feed + 1);
        if (labels > 0) {
            --labels;
            FUZZ_CHECK(line.starts_with(labels == 1 ? "--- " : "+++ "), whole);
            continue;
        }
        if (line.starts_with("@@ ") || line.starts_with("\\ ")) continue;
        FUZZ_CHECK(!line.empty() && (line[0] == ' ' || line[0] == '-' || line[0] == '+'), whole);
        if (line[0] != '+') old_lines.emplace_back(line.substr(1));
        if (line[0] != '-') new_lines.emplace_back(line.substr(1));
    }
    if (before != after) {
        FUZZ_CHECK(old_lines == shown_lines(before), whole);
        FUZZ_CHECK(new_lines == shown_lines(after), whole);
    }
    return 0;
}
