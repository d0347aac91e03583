// The escaped forms in which messages and reports show what they cannot
// show as it is.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// Appends "\u{" + the code point in lower-case hexadecimal, no leading
// zeros + "}": the form of the quoted texts in failure messages, of the
// characters a JUnit document cannot carry, and of unpaired surrogates in
// Windows arguments.
void append_code_point_escape(std::string& out, char32_t code_point);

// Arbitrary bytes for messages: printable ASCII as it is, backslash and
// double quote escaped, every other byte as \xNN.
std::string escape_bytes(std::string_view bytes);

// Appends the control picture of a C0 control byte (U+2400 + the byte) or
// of DEL (U+2421): ␛ for ESC, ␍ for a carriage return.
void append_control_picture(std::string& out, unsigned char byte);

// U+0080 to U+009F, which some terminals take as controls (U+009B as the
// start of a control sequence) even when they arrive as UTF-8.
constexpr bool is_c1_control(char32_t code_point) {
    return code_point >= 0x80 && code_point <= 0x9F;
}

// A tool's bytes as a report shows them on a terminal: decoded as
// decode_utf8_lossy does, line feeds and tabs kept, every other C0 control
// and DEL as its control picture, the C1 controls as \u{..}. Nothing a
// tool wrote can then move the cursor, set the window title or change the
// colours of the terminal that shows the report.
std::string terminal_visible(std::string_view bytes);

// Escapes the bytes of a UTF-8 text for a JSON string: quotation mark,
// backslash and the control bytes (and DEL); every other byte unchanged.
std::string json_escape(std::string_view text);

}  // namespace runner
