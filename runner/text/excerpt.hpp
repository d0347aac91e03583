// Bounded copies of what a tool wrote. A failure message quotes the tool's
// output so that the reader sees what went wrong; an output of ordinary size
// is quoted whole, but one that fills the stream cap would make every copy
// of the message (the report, the capture, the results section) as large as
// the output itself. Past the limit only the start and the end are kept,
// with a line that counts the bytes in between.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// The most bytes of one output that a failure message quotes whole: far
// more than any readable output, far less than the stream cap.
inline constexpr std::size_t excerpt_limit = 64 * 1024;

// The parts of a text that an excerpt shows. `left_out` is 0 when the text
// is within the limit; then `start` is all of it and `end` is empty.
struct Excerpt {
    std::string_view start;
    std::size_t left_out = 0;
    std::string_view end;
};

// A text of at most `limit` bytes whole; a longer one as about limit / 2
// bytes from each end, never cut inside a UTF-8 sequence.
Excerpt excerpt_of(std::string_view text, std::size_t limit = excerpt_limit);

// "[... N bytes left out ...]" ("1 byte"): what stands for the bytes left
// out.
std::string left_out_text(std::size_t bytes);

// The excerpt as text: the start, the line that counts what was left out
// (on a line of its own), and the end; bytes that are not UTF-8 become
// U+FFFD, as decode_utf8_lossy does. Only the bytes shown are decoded.
std::string excerpt_text(std::string_view text, std::size_t limit = excerpt_limit);

}  // namespace runner
