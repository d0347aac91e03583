// The two ways a case's text enters the JUnit document: attribute values
// (xml_attribute_escape) and captured output (to_cdata). Whatever the bytes,
// both stay on one line with no raw carriage return (which a reader would
// turn into a line feed or a space), hold only characters XML 1.0 allows, are
// well-formed where they stand (no stray markup, every CDATA section
// closed and never holding its own end marker), and read back, entity by
// entity and section by section, as the text that went in: invalid UTF-8
// shown as U+FFFD and the characters XML cannot carry as \u{hex}.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "runner/report/junit_reporter.hpp"
#include "runner/text/utf8.hpp"

namespace {

// XML 1.0's Char production.
bool xml_allows(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// What a reader of the document must get back for a case's text.
std::string expected_text(std::string_view bytes) {
    const std::string shown = runner::decode_utf8_lossy(bytes);
    std::string expected;
    for (const char32_t c : fuzz::code_points(shown)) {
        if (xml_allows(c)) {
            fuzz::append_utf8(expected, c);
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            expected += escape;
        }
    }
    return expected;
}

void check_characters(const std::string& written) {
    FUZZ_CHECK(fuzz::is_utf8(written), written);
    FUZZ_CHECK(written.find_first_of("\n\r") == std::string::npos, written);
    for (const char32_t c : fuzz::code_points(written)) FUZZ_CHECK(xml_allows(c), written);
}

// An attribute value between double quotes: only the five references the
// report writes may stand there, and no quotation mark or "<" unescaped.
std::string read_attribute(const std::string& written) {
    FUZZ_CHECK(written.find_first_of("\"<") == std::string::npos, written);
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&quot;", '"'}, {"&#xA;", '\n'}, {"&#xD;", '\r'}};
    std::string read;
    for (std::size_t at = 0; at < written.size();) {
        if (written[at] != '&') {
            read += written[at++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, character] : entities) {
            if (std::string_view(written).substr(at).starts_with(entity)) {
                read += character;
                at += entity.size();
                known = true;
                break;
            }
        }
        FUZZ_CHECK(known, written);
    }
    return read;
}

// Captured output as written into system-out: CDATA sections and the
// references of line feeds and carriage returns, nothing else.
std::string read_cdata(const std::string& written) {
    constexpr std::string_view open = "<![CDATA[";
    constexpr std::string_view close = "]]>";
    constexpr std::string_view line_feed = "&#xA;";
    constexpr std::string_view carriage_return = "&#xD;";
    std::string_view rest = written;
    std::string read;
    FUZZ_CHECK(rest.starts_with(open), written);
    while (!rest.empty()) {
        if (rest.starts_with(line_feed)) {
            read += '\n';
            rest.remove_prefix(line_feed.size());
            continue;
        }
        if (rest.starts_with(carriage_return)) {
            read += '\r';
            rest.remove_prefix(carriage_return.size());
            continue;
        }
        FUZZ_CHECK(rest.starts_with(open), written);
        rest.remove_prefix(open.size());
        const std::size_t end = rest.find(close);
        FUZZ_CHECK(end != std::string_view::npos, written);
        read.append(rest.substr(0, end));
        rest.remove_prefix(end + close.size());
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string expected = expected_text(text);

    const std::string attribute = runner::xml_attribute_escape(text);
    check_characters(attribute);
    FUZZ_CHECK(read_attribute(attribute) == expected, attribute);

    const std::string cdata = runner::to_cdata(text);
    check_characters(cdata);
    FUZZ_CHECK(read_cdata(cdata) == expected, cdata);
    return 0;
}
