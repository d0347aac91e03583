/*
 * Decodes UTF-8 strictly, one character at a time. The public functions share one loop: decode the
 * front of the view, act on the result, and drop the bytes it took. A decoded length is at least
 * one, so these loops end on any input.
 */
#include "suite/text.hpp"

#include <cstdint>

namespace golden {

namespace {

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // bytes taken: the character, or the invalid part
    bool valid = false;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Decodes the character at the start of bytes. An invalid sequence takes its
// maximal valid prefix (at least one byte), so that each bad run becomes
// exactly one replacement character.
Decoded decode(std::string_view bytes) {
    // The input must not be empty; callers check that first.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value;
    // C0 and C1 are left out, as they could only start overlong forms.
    if (in(lead, 0xC2, 0xDF)) {
        need = 1;
        value = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2;
        value = lead & 0x0F;
        // A smaller second byte would encode a value below U+0800, which fits in two bytes.
        if (lead == 0xE0) low = 0xA0;
        // Higher second bytes would give the surrogates, U+D800 to U+DFFF.
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3;
        value = lead & 0x07;
        // The lower bound shuts out overlong forms, and the upper one below values past U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1, false};
    }

    std::size_t taken = 1;
    while (taken <= need) {
        if (taken >= bytes.size()) return {0, taken, false};
        const auto next = static_cast<unsigned char>(bytes[taken]);
        // The offending byte is not taken, since it may start a character of its own.
        if (!in(next, low, high)) return {0, taken, false};
        // E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
        // Only the second byte has a narrowed range.
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    return {value, taken, true};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Decoded d = decode(bytes);
        if (!d.valid) return false;
        bytes.remove_prefix(d.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = decode(bytes);
        if (d.valid)
            text.append(bytes.substr(0, d.length));
        else
            text.append("\xEF\xBF\xBD");
        bytes.remove_prefix(d.length);
    }
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode(text);
        if (!d.valid || !is_white_space(d.code_point)) break;
        text.remove_prefix(d.length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const Decoded d = decode(text.substr(start));
        // The length must reach the end: in a space followed by a stray 80, the step back lands on
        // the space, which decodes to one byte of two, so nothing is trimmed.
        if (!d.valid || d.length != text.size() - start || !is_white_space(d.code_point)) break;
        text.remove_suffix(d.length);
    }
    return text;
}

}  // namespace golden
