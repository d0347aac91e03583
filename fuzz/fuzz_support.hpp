// What the fuzz targets share: a check that stops the run with the input
// saved, an independent strict UTF-8 decoder, and a strict JSON reader for
// the event lines. These are deliberately written apart from the runner's
// own helpers, so that a fault there cannot hide itself here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fuzz {

// A property did not hold: say which, show the text involved, and abort so
// that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* condition, const char* file, int line,
                              std::string_view detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: ");
        for (const char c : detail) {
            const auto byte = static_cast<unsigned char>(c);
            // The backslash is escaped along with the unprintable bytes, so a backslash in the
            // output always starts an escaped byte, and the detail stays on one line: a line feed
            // shows as \x0a.
            if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
                std::fputc(c, stderr);
            } else {
                std::fprintf(stderr, "\\x%02x", byte);
            }
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

// The do/while wrapper makes the check a single statement, so it can follow an `if` without
// braces, as several targets write it. The condition is evaluated once; the detail is evaluated
// only when the condition fails, so building a long message costs nothing on a passing run.
#define FUZZ_CHECK(condition, detail)                                  \
    do {                                                               \
        if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__, (detail)); \
    } while (0)

// The view copies nothing and is valid only as long as the input buffer. The explicit size keeps
// NUL bytes inside the text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces of the input between separator bytes.
inline std::vector<std::string> split(std::string_view text, char separator) {
    // There is always one more piece than there are separators: "a,,b" split at ',' gives "a", ""
    // and "b", and an empty text gives one empty piece.
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// --- UTF-8 ------------------------------------------------------------------

// One code point of well-formed UTF-8 at the front of the text, or nothing.
struct CodePoint {
    char32_t value;
    // Bytes the code point took up, which callers remove from the front to reach the next one.
    std::size_t length;
};

// The lead byte fixes the sequence length, its own payload bits and the smallest value that length
// may carry; each continuation byte then adds six bits. For E2 82 AC the value goes 0x2, 0x82,
// 0x20AC.
inline std::optional<CodePoint> decode_one(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Plain char may be signed, so bytes from 0x80 up have to be made unsigned before the range
    // comparisons below.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) in lead position, or a byte from 0xF8 up.
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is malformed; this must come before the loop,
    // which indexes up to length - 1.
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (at(i) & 0x3F);
    }
    // Rejects what the bit patterns alone let through: overlong forms (C0 80 gives 0, below 0x80),
    // values past the last code point (F5 80 80 80 gives 0x140000) and encoded surrogates.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return CodePoint{value, length};
}

// Empty text counts as well-formed.
inline bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto point = decode_one(text);
        if (!point) return false;
        text.remove_prefix(point->length);
    }
    return true;
}

// The code points of a well-formed text.
inline std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> points;
    while (!text.empty()) {
        const auto point = decode_one(text);
        // On malformed input the result is just the code points before the first bad byte, so
        // check is_utf8 first where that matters.
        if (!point) break;
        points.push_back(point->value);
        text.remove_prefix(point->length);
    }
    return points;
}

// The inverse of decode_one. It does not check its argument: the caller must pass a code point
// that is no surrogate and at most 0x10FFFF. For example, 0x1F600 becomes F0 9F 98 80.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// --- capability strings -------------------------------------------------------

// The texts terminfo(5)'s parameter language fails with.
inline bool known_expansion_error(std::string_view text) {
    static constexpr std::string_view texts[] = {
        "stack is empty",          "bad variable name in %P",     "bad variable name in %g",
        "bad param number",        "malformed character constant", "int constant too large",
        "bad int constant",        "format width overflow",        "invalid format specifier",
        "format precision overflow", "a non-str was used with %l",  "non-number on stack with %s",
    };
    for (const std::string_view known : texts)
        if (text == known) return true;
    // This message ends with one varying byte, so it is matched by prefix and by an exact length
    // of one more; the texts above must match whole.
    constexpr std::string_view unrecognized = "unrecognized format option ";
    return text.size() == unrecognized.size() + 1 && text.starts_with(unrecognized);
}

// --- strict JSON --------------------------------------------------------------

struct JsonNumber {
    // Keeping the spelling lets a check look at the notation itself, such as the absence of an
    // exponent, and choose its own conversion.
    std::string text;  // as written
};
using JsonValue = std::variant<std::string, JsonNumber, bool>;
// Members in the order they were written.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// RFC 8259, as far as the event lines go: one object whose members are
// strings, numbers or true/false. Anything else, including raw control
// characters, lone surrogates, bad escapes or malformed UTF-8 inside a
// string, or trailing text, is an error (nothing).
class JsonReader {
public:
    // Only a view is kept, so the text must outlive the reader. The position is never reset, so a
    // reader serves for one call of object() or whole_string().
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::optional<JsonObject> object() {
        JsonObject members;
        skip_space();
        if (!eat('{')) return std::nullopt;
        skip_space();
        // The empty object is handled before the loop, so inside it a key is required after every
        // comma and {"a":1,} is refused.
        if (eat('}')) return finish(std::move(members));
        for (;;) {
            skip_space();
            auto key = string();
            if (!key) return std::nullopt;
            skip_space();
            if (!eat(':')) return std::nullopt;
            skip_space();
            // The local variable hides the method of the same name, hence the explicit `this->`.
            auto value = this->value();
            if (!value) return std::nullopt;
            members.emplace_back(std::move(*key), std::move(*value));
            skip_space();
            if (eat('}')) return finish(std::move(members));
            if (!eat(',')) return std::nullopt;
        }
    }

    // A whole JSON string literal, quotes included, decoded.
    std::optional<std::string> whole_string() {
        auto decoded = string();
        // No whitespace is skipped on either side, so the closing quote must be the last byte of
        // the text.
        if (!decoded || at_ != text_.size()) return std::nullopt;
        return decoded;
    }

private:
    std::optional<JsonObject> finish(JsonObject members) {
        skip_space();
        if (at_ != text_.size()) return std::nullopt;
        return members;
    }

    // Moves on only when the character matches; on a mismatch the position stays put, so callers
    // can try one alternative after another.
    bool eat(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    std::optional<JsonValue> value() {
        if (at_ >= text_.size()) return std::nullopt;
        const char c = text_[at_];
        if (c == '"') {
            auto s = string();
            if (!s) return std::nullopt;
            return JsonValue(std::move(*s));
        }
        // Only the word itself is consumed. In "truex" the x is left over, and object() refuses it
        // because it wants a comma or a closing brace.
        if (text_.substr(at_).starts_with("true")) {
            at_ += 4;
            return JsonValue(true);
        }
        if (text_.substr(at_).starts_with("false")) {
            at_ += 5;
            return JsonValue(false);
        }
        // Everything else is tried as a number, so null, arrays and nested objects fail there on
        // their first character.
        auto n = number();
        if (!n) return std::nullopt;
        return JsonValue(std::move(*n));
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    std::optional<JsonNumber> number() {
        const std::size_t start = at_;
        eat('-');
        // A leading zero must be the whole integer part, so the branch takes no more digits: "01"
        // reads as 0 and the leftover 1 makes object() fail.
        if (eat('0')) {
        } else if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
            while (at_ < text_.size() && digit(text_[at_])) ++at_;
        } else {
            return std::nullopt;
        }
        if (eat('.')) {
            // At least one digit must follow the point, so "1." is an error; the exponent below
            // has the same rule.
            if (at_ >= text_.size() || !digit(text_[at_])) return std::nullopt;
            while (at_ < text_.size() && digit(text_[at_])) ++at_;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (at_ >= text_.size() || !digit(text_[at_])) return std::nullopt;
            while (at_ < text_.size() && digit(text_[at_])) ++at_;
        }
        return JsonNumber{std::string(text_.substr(start, at_ - start))};
    }

    std::optional<unsigned> hex4() {
        // The position never passes the end of the text, so this subtraction cannot wrap around.
        if (text_.size() - at_ < 4) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    // Starts at the opening quote and leaves the position just after the closing one. Unescaped
    // characters are copied byte for byte once decode_one accepts them; escapes are replaced by
    // what they stand for.
    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string decoded;
        for (;;) {
            if (at_ >= text_.size()) return std::nullopt;
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                ++at_;
                return decoded;
            }
            if (byte < 0x20) return std::nullopt;
            if (byte != '\\') {
                const auto point = decode_one(text_.substr(at_));
                if (!point) return std::nullopt;
                decoded.append(text_.substr(at_, point->length));
                at_ += point->length;
                continue;
            }
            ++at_;
            if (at_ >= text_.size()) return std::nullopt;
            const char escape = text_[at_++];
            switch (escape) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return std::nullopt;
                    char32_t point = *unit;
                    // A low surrogate is valid only as the second half of a pair, which is
                    // consumed below, so one met here stands alone.
                    if (point >= 0xDC00 && point <= 0xDFFF) return std::nullopt;
                    if (point >= 0xD800 && point <= 0xDBFF) {
                        if (!eat('\\') || !eat('u')) return std::nullopt;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(decoded, point);
                    break;
                }
                default: return std::nullopt;
            }
        }
    }

    std::string_view text_;
    // Index of the next unread byte, from 0 up to and including the text's size.
    std::size_t at_ = 0;
};

// The member of that name, which must be there exactly once.
inline const JsonValue* member(const JsonObject& object, std::string_view key) {
    // A missing key and a repeated key both give null. The pointer refers into the object, so it
    // is valid only while that object lives unchanged.
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : object) {
        if (name != key) continue;
        if (found != nullptr) return nullptr;
        found = &value;
    }
    return found;
}

inline std::optional<std::string> string_member(const JsonObject& object, std::string_view key) {
    const JsonValue* value = member(object, key);
    // Missing, repeated and non-string members all come back as nothing.
    if (value == nullptr || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(*value);
}

// Order and repeats are kept, so comparing with an expected list also catches extra, duplicated or
// reordered members.
inline std::vector<std::string> keys(const JsonObject& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object) names.push_back(name);
    return names;
}

}  // namespace fuzz
