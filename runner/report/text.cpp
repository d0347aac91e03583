#include "runner/report/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace runner {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The byte range allowed right after a lead byte, and how many
// continuation bytes the sequence needs. A lead byte that can never start
// a sequence needs none and allows nothing.
struct LeadRule {
    int continuation_count;
    unsigned char second_low;
    unsigned char second_high;
};

LeadRule lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
    if (lead == 0xED) return {2, 0x80, 0x9F};  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};  // no overlong forms
    if (lead == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    return {0, 1, 0};
}

double seconds_of(Duration duration) {
    const std::int64_t nanos = duration.count();
    const std::int64_t whole = nanos / 1'000'000'000;
    const std::int64_t fraction = nanos % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(fraction) / 1e9;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++at;
            continue;
        }
        const LeadRule rule = lead_rule(lead);
        // Take the longest prefix that can still become a valid sequence;
        // a complete one is copied, an incomplete one is replaced whole.
        std::size_t length = 1;
        while (length <= static_cast<std::size_t>(rule.continuation_count) &&
               at + length < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[at + length]);
            const unsigned char low = length == 1 ? rule.second_low : 0x80;
            const unsigned char high = length == 1 ? rule.second_high : 0xBF;
            if (next < low || next > high) break;
            ++length;
        }
        if (rule.continuation_count > 0 &&
            length == static_cast<std::size_t>(rule.continuation_count) + 1) {
            text.append(bytes.substr(at, length));
        } else {
            text.append(replacement_character);
        }
        at += length;
    }
    return text;
}

std::string format_seconds_shortest(Duration duration) {
    std::array<char, 400> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                      seconds_of(duration), std::chars_format::fixed);
    return std::string(text.data(), result.ptr);
}

std::string format_seconds_two_decimals(Duration duration) {
    std::array<char, 400> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                      seconds_of(duration), std::chars_format::fixed, 2);
    return std::string(text.data(), result.ptr);
}

}  // namespace runner
