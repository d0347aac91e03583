// The exit-code file syntax: Unicode whitespace trimmed at both ends, an
// optional sign, ASCII digits, within the signed 32-bit range. Any text is
// held against a plain reference reading (for texts of ASCII only, where
// the whitespace is the six ASCII blanks), whitespace added at either end
// never changes the answer, and every number read writes back and reads
// again as itself.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "suite/checks.hpp"

namespace {

using golden::IntegerError;
using Answer = std::variant<std::int32_t, IntegerError>;

std::string shown(const Answer& answer) {
    if (const auto* value = std::get_if<std::int32_t>(&answer)) return std::to_string(*value);
    return std::string(golden::describe(std::get<IntegerError>(answer)));
}

bool ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The reference reading, for ASCII text.
Answer reference(std::string_view text) {
    while (!text.empty() && ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return IntegerError::Empty;
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return IntegerError::InvalidDigit;
    // Compare the digits, without leading zeros, as decimal text against
    // the magnitudes of the range's ends.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (text.size() > limit.size() || (text.size() == limit.size() && text > limit))
        return negative ? IntegerError::TooSmall : IntegerError::TooLarge;
    std::int64_t magnitude = 0;
    for (const char c : text) magnitude = magnitude * 10 + (c - '0');
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    const Answer answer = golden::parse_exit_code(text);

    if (ascii(text)) {
        const Answer expected = reference(text);
        FUZZ_CHECK(answer == expected, shown(answer) + " for " + text + ", not " + shown(expected));
    }
    if (fuzz::is_utf8(text)) {
        // Blanks of several kinds: ASCII, no-break space, ideographic space,
        // line separator. A byte-order mark is no whitespace, so it must
        // change a number into an invalid digit.
        for (const char* blank : {" ", "\t\r\n", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8"}) {
            FUZZ_CHECK(golden::parse_exit_code(blank + text + blank) == answer, text);
        }
        if (std::holds_alternative<std::int32_t>(answer))
            FUZZ_CHECK(golden::parse_exit_code("\xEF\xBB\xBF" + text) == Answer(IntegerError::InvalidDigit), text);
    }
    if (const auto* value = std::get_if<std::int32_t>(&answer)) {
        FUZZ_CHECK(golden::parse_exit_code(std::to_string(*value)) == answer, text);
    }
    return 0;
}
