// The bounded quotes of a tool's output and the terminal's visible forms:
// a limit from the first byte, the rest as the output. Whatever the bytes,
// an excerpt loses and repeats nothing (start, the count and end add up to
// the text, start a prefix and end a suffix), is the whole text exactly
// when it fits, cuts no well-formed sequence, and stays within the limit
// and the few bytes a cut may move; its text and the terminal's form are
// well-formed UTF-8, and the terminal's form holds no control byte but
// line feed and tab.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "runner/text/escape.hpp"
#include "runner/text/excerpt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    if (input.empty()) return 0;
    const std::size_t limit = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);

    const runner::Excerpt excerpt = runner::excerpt_of(input, limit);
    FUZZ_CHECK(excerpt.start.size() + excerpt.left_out + excerpt.end.size() == input.size(), input);
    FUZZ_CHECK(input.starts_with(excerpt.start) && input.ends_with(excerpt.end), input);
    FUZZ_CHECK((excerpt.left_out == 0) == (input.size() <= limit), input);
    FUZZ_CHECK(excerpt.start.size() + excerpt.end.size() <= limit, input);
    if (excerpt.left_out != 0) {
        FUZZ_CHECK(excerpt.start.size() + 3 >= limit / 2, input);
        FUZZ_CHECK(excerpt.end.size() + 3 >= limit - limit / 2, input);
        // A well-formed text is cut into well-formed parts.
        if (fuzz::is_utf8(input))
            FUZZ_CHECK(fuzz::is_utf8(excerpt.start) && fuzz::is_utf8(excerpt.end), input);
    }
    FUZZ_CHECK(fuzz::is_utf8(runner::excerpt_text(input, limit)), input);

    const std::string visible = runner::terminal_visible(input);
    FUZZ_CHECK(fuzz::is_utf8(visible), input);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const auto byte = static_cast<unsigned char>(visible[i]);
        FUZZ_CHECK(byte >= 0x20 || byte == '\n' || byte == '\t', visible);
        FUZZ_CHECK(byte != 0x7F, visible);
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < visible.size())
            FUZZ_CHECK(static_cast<unsigned char>(visible[i + 1]) >= 0xA0, visible);
    }
    return 0;
}
