/*
 * Decodes UTF-8 one sequence at a time and rejects malformed input instead of repairing it.
 * is_valid walks the whole text by the lengths decode_one returns, while first_code_point looks
 * only at the start and ignores what follows.
 */
#include "runner/report/utf8_text.hpp"

#include <cstddef>

namespace runner::utf8 {

namespace {

// Decodes the sequence at `at`; answers its length (0 when malformed) and
// stores the code point.
std::size_t decode_one(std::string_view bytes, std::size_t at, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A stray continuation byte, C0, C1, or F5 and above.
        return 0;
    }
    // Must precede the loop, which reads length - 1 bytes past the lead.
    if (bytes.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0 80
    // to the surrogate D800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return length;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    std::size_t at = 0;
    char32_t ignored;
    while (at < bytes.size()) {
        const std::size_t length = decode_one(bytes, at, ignored);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::optional<CodePoint> first_code_point(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    char32_t value;
    const std::size_t length = decode_one(bytes, 0, value);
    if (length == 0) return std::nullopt;
    return CodePoint{value, length};
}

}  // namespace runner::utf8
