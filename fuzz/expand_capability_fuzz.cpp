// The capability-string expander, on any string and any parameters. Besides
// never crashing or running away, it must:
// - answer the same for the same input;
// - fail only with one of the texts terminfo(5)'s language gives it;
// - treat missing parameters as 0 and ignore those past the ninth;
// - give back any text unchanged once its percent signs are doubled, but
//   for its padding specifications ("$<" delay suffixes ">"), which go;
// - keep its output within what the string's fields can produce.
//
// Input: a byte saying how many parameters follow (0 to 12), four bytes for
// each, then the capability string.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "runner/report/expand_capability.hpp"

namespace {

using Result = runner::Expected<std::string>;

bool same(const Result& a, const Result& b) {
    if (a.ok() != b.ok()) return false;
    return a.ok() ? a.value() == b.value() : a.error().description() == b.error().description();
}

std::string shown(const Result& result) {
    return result.ok() ? result.value() : "error: " + result.error().description();
}

// Whether the text between "$<" and the next ">" asks for padding: a delay
// of digits with at most one decimal point and at least one digit, then
// only the suffixes "*" and "/".
bool padding_body(std::string_view body) {
    while (!body.empty() && (body.back() == '*' || body.back() == '/')) body.remove_suffix(1);
    if (body.empty() || body.find_first_not_of("0123456789.") != std::string_view::npos)
        return false;
    const auto points = std::count(body.begin(), body.end(), '.');
    return points <= 1 && body.size() > static_cast<std::size_t>(points);
}

std::string without_padding(std::string_view text) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with("$<")) {
            const std::size_t close = text.find('>', at + 2);
            if (close != std::string_view::npos &&
                padding_body(text.substr(at + 2, close - at - 2))) {
                at = close + 1;
                continue;
            }
        }
        kept += text[at++];
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t count = std::min<std::size_t>(data[0] % 13, (size - 1) / 4);
    std::vector<std::int32_t> parameters(count);
    if (count > 0) std::memcpy(parameters.data(), data + 1, count * 4);
    const std::string capability(fuzz::as_text(data + 1 + count * 4, size - 1 - count * 4));

    const Result result = runner::expand_capability(capability, parameters);
    FUZZ_CHECK(same(result, runner::expand_capability(capability, parameters)), shown(result));
    if (!result.ok()) {
        FUZZ_CHECK(fuzz::known_expansion_error(result.error().description()),
                   result.error().description());
    } else {
        // No field is wider than 65535 characters, and no directive is
        // shorter than two bytes.
        const std::size_t directives = static_cast<std::size_t>(
            std::count(capability.begin(), capability.end(), '%'));
        FUZZ_CHECK(result.value().size() <= capability.size() + directives * 65546,
                   capability);
    }

    // The nine parameters as the expansion sees them.
    std::array<std::int32_t, 9> nine{};
    std::copy_n(parameters.begin(), std::min<std::size_t>(parameters.size(), 9), nine.begin());
    FUZZ_CHECK(same(result, runner::expand_capability(capability, nine)), shown(result));

    std::string literal;
    for (const char c : capability) literal += c == '%' ? "%%" : std::string(1, c);
    const Result plain = runner::expand_capability(literal, parameters);
    FUZZ_CHECK(plain.ok() && plain.value() == without_padding(capability), shown(plain));
    return 0;
}
