#include "runner/text/excerpt.hpp"

#include "runner/text/utf8.hpp"

namespace runner {

namespace {

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A sequence is at most four bytes long: at most three continuation bytes
// follow its lead, so a cut moves at most that far.
constexpr std::size_t longest_tail = 3;

}  // namespace

Excerpt excerpt_of(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return {text, 0, {}};
    // The start ends before the sequence the cut would split; the end
    // begins after the continuation bytes of one the cut split.
    std::size_t start_end = limit / 2;
    for (std::size_t moved = 0; moved < longest_tail && start_end > 0 && continuation(text[start_end]);
         ++moved)
        --start_end;
    std::size_t end_begin = text.size() - (limit - limit / 2);
    for (std::size_t moved = 0;
         moved < longest_tail && end_begin < text.size() && continuation(text[end_begin]); ++moved)
        ++end_begin;
    return {text.substr(0, start_end), end_begin - start_end, text.substr(end_begin)};
}

std::string left_out_text(std::size_t bytes) {
    return "[... " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " left out ...]";
}

std::string excerpt_text(std::string_view text, std::size_t limit) {
    const Excerpt excerpt = excerpt_of(text, limit);
    if (excerpt.left_out == 0) return decode_utf8_lossy(text);
    std::string shown = decode_utf8_lossy(excerpt.start);
    // The count stands on a line of its own, so the reader sees where the
    // output was cut whatever the start ended with.
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    shown += left_out_text(excerpt.left_out);
    shown += '\n';
    shown += decode_utf8_lossy(excerpt.end);
    return shown;
}

}  // namespace runner
