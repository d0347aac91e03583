// The quoted form that failure messages show texts in, alone and inside the
// three-line wrong-message text. Whatever the bytes, the quoted form is one
// line of valid UTF-8 between double quotes, holds no character that could
// hide or reorder the text around it, and reads back, escape by escape, as
// the text itself when that text is UTF-8.
//
// Input: the failure message, then optionally a NUL and the expected text.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "runner/exec/run_case.hpp"

namespace {

// Characters that must never stand raw in a message a terminal shows:
// controls, line and paragraph separators, and the bidirectional overrides
// and isolates.
bool dangerous(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Reads a quoted form back to its text; checks its shape on the way.
std::string unquote(const std::string& quoted) {
    FUZZ_CHECK(fuzz::is_utf8(quoted), quoted);
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', quoted);
    for (const char32_t c : fuzz::code_points(quoted)) FUZZ_CHECK(!dangerous(c), quoted);
    const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
    std::string text;
    for (std::size_t at = 0; at < inner.size();) {
        const char c = inner[at++];
        FUZZ_CHECK(c != '"', quoted);
        if (c != '\\') {
            text += c;
            continue;
        }
        FUZZ_CHECK(at < inner.size(), quoted);
        const char escape = inner[at++];
        switch (escape) {
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case '0': text += '\0'; break;
            case 'u': {
                FUZZ_CHECK(at < inner.size() && inner[at] == '{', quoted);
                const std::size_t close = inner.find('}', at);
                FUZZ_CHECK(close != std::string_view::npos && close > at + 1 && close - at <= 7,
                           quoted);
                char32_t point = 0;
                for (std::size_t i = at + 1; i < close; ++i) {
                    const char digit = inner[i];
                    FUZZ_CHECK((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'),
                               quoted);
                    point = point * 16 + static_cast<char32_t>(
                                             digit <= '9' ? digit - '0' : digit - 'a' + 10);
                }
                FUZZ_CHECK(point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF), quoted);
                fuzz::append_utf8(text, point);
                at = close + 1;
                break;
            }
            default: FUZZ_CHECK(!"an escape the quoted form never writes", quoted);
        }
    }
    return text;
}

void check_quoted(const std::string& text, const std::string& quoted) {
    const std::string read = unquote(quoted);
    if (fuzz::is_utf8(text)) FUZZ_CHECK(read == text, quoted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t nul = input.find('\0');
    const std::string message(input.substr(0, nul));
    const std::string expected(nul == std::string_view::npos ? "" : input.substr(nul + 1));

    check_quoted(message, runner::quoted_form(message));
    check_quoted(expected, runner::quoted_form(expected));

    // A failure whose message lacks the expected text: three lines, the two
    // texts quoted on the last two, however many line feeds they hold.
    runner::CaseDescriptor descriptor;
    descriptor.should_panic = runner::PanicExpectation::expected_with_message(expected);
    const runner::CaseOutcome outcome = runner::judge_outcome(
        descriptor, runner::FailurePayload::message(message), std::nullopt, std::nullopt);
    if (message.find(expected) != std::string::npos) {
        FUZZ_CHECK(outcome == runner::CaseOutcome::ok(), outcome.message);
        return 0;
    }
    FUZZ_CHECK(outcome.kind == runner::CaseOutcome::Kind::FailedWithMessage, outcome.message);
    const std::vector<std::string> lines = fuzz::split(outcome.message, '\n');
    FUZZ_CHECK(lines.size() == 3, outcome.message);
    FUZZ_CHECK(lines[0] == "panic did not contain expected string", lines[0]);
    constexpr std::string_view panic_label = "      panic message: ";
    constexpr std::string_view expected_label = " expected substring: ";
    FUZZ_CHECK(lines[1].starts_with(panic_label), lines[1]);
    FUZZ_CHECK(lines[2].starts_with(expected_label), lines[2]);
    check_quoted(message, lines[1].substr(panic_label.size()));
    check_quoted(expected, lines[2].substr(expected_label.size()));
    return 0;
}
