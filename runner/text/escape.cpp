/*
 * Turns text and raw bytes into forms that messages, terminals and JSON strings can show. Each
 * function makes one pass and builds its output by appending. Only terminal_visible decodes UTF-8,
 * handing controls to the two append functions; escape_bytes and json_escape decide byte by byte.
 */
#include "runner/text/escape.hpp"

#include "runner/text/utf8.hpp"

namespace runner {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void append_code_point_escape(std::string& out, char32_t code_point) {
    char digits[8];
    std::size_t count = 0;
    do {
        digits[count++] = hex_digits[code_point & 0xF];
        code_point >>= 4;
    } while (code_point != 0);
    out += "\\u{";
    while (count > 0) out += digits[--count];
    out += '}';
}

void append_control_picture(std::string& out, unsigned char byte) {
    // Expects a C0 byte or DEL. ESC, 0x1B, becomes U+241B, written by hand as the three UTF-8
    // bytes E2 90 9B.
    const char32_t picture = byte == 0x7F ? U'\u2421' : U'\u2400' + byte;
    out += static_cast<char>(0xE0 | (picture >> 12));
    out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (picture & 0x3F));
}

std::string terminal_visible(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        if (byte < 0x80) {
            // Most output is printable ASCII, which needs no decoding.
            if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
                append_control_picture(shown, byte);
            else
                shown += static_cast<char>(byte);
            bytes.remove_prefix(1);
            continue;
        }
        const Utf8Sequence sequence = decode_utf8(bytes);
        if (!sequence.valid)
            shown += replacement_character;
        else if (is_c1_control(sequence.code_point))
            append_code_point_escape(shown, sequence.code_point);
        else
            shown.append(bytes.substr(0, sequence.length));
        // Skips malformed input too, so the loop relies on decode_utf8 giving a length of at least
        // 1 there.
        bytes.remove_prefix(sequence.length);
    }
    return shown;
}

std::string escape_bytes(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and make a bad index into
        // hex_digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            shown += '\\';
            shown += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex_digits[byte >> 4];
            shown += hex_digits[byte & 0xF];
        }
    }
    return shown;
}

std::string json_escape(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': escaped += "\\\""; break;
            case '\\': escaped += "\\\\"; break;
            case '\b': escaped += "\\b"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\f': escaped += "\\f"; break;
            case '\r': escaped += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    escaped += "\\u00";
                    escaped += hex[byte >> 4];
                    escaped += hex[byte & 0xF];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

}  // namespace runner
