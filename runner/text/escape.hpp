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

// Escapes the bytes of a UTF-8 text for a JSON string: quotation mark,
// backslash and the control bytes (and DEL); every other byte unchanged.
std::string json_escape(std::string_view text);

}  // namespace runner
