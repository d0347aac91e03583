/*
 * Expands a capability string into the bytes to send, as a small stack machine. Plain bytes are
 * copied; each % hands the next byte to an operation that pushes, pops, prints or jumps, all of
 * them moving one shared read position. An error discards the output, while a string that ends in
 * the middle of an operation yields what was produced before it. Stack, parameters and variables
 * last for one expansion, so nothing carries over to the next.
 */
#include "runner/report/expand_capability.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace runner {

namespace {

// Large enough for any real terminal, small enough that a hostile
// description cannot make one field allocate without bound.
constexpr std::uint32_t longest_field = 65535;

struct FormatField {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    std::uint32_t width = 0;
    // Absent differs from 0: zero prints as "0" with %d, but as nothing with %.0d.
    std::optional<std::uint32_t> precision;
};

std::string digits_of(std::uint32_t value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // Runs at least once, so 0 gives "0" and not an empty string. The lowest digit comes first,
    // hence the insertion at the front.
    do {
        digits.insert(digits.begin(), symbols[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

// printf's rules for one integer or character conversion.
std::string format_value(std::int32_t value, char conversion, const FormatField& field) {
    // Octal and hexadecimal print these bits without a sign: -1 in %x is ffffffff.
    const auto bits = static_cast<std::uint32_t>(value);
    std::string prefix;
    std::string body;
    if (conversion == 'c') {
        // Only the low byte is printed, so 256 gives a zero byte, which the string holds like any
        // other.
        body.push_back(static_cast<char>(bits & 0xFF));
    } else {
        switch (conversion) {
        case 'd':
            // Negated as unsigned, because the lowest value, -2147483648, has no positive
            // counterpart in 32 signed bits.
            body = digits_of(value < 0 ? 0u - bits : bits, 10, false);
            prefix = value < 0 ? "-" : field.plus ? "+" : field.space ? " " : "";
            break;
        case 'o':
            body = digits_of(bits, 8, false);
            break;
        default:  // 'x' or 'X'
            body = digits_of(bits, 16, conversion == 'X');
            if (field.alternate && bits != 0) prefix = conversion == 'X' ? "0X" : "0x";
            break;
        }
        if (field.precision) {
            if (*field.precision == 0 && bits == 0) body.clear();
            // Precision counts digits without the sign: -5 with precision 3 becomes "-005".
            if (body.size() < *field.precision) body.insert(0, *field.precision - body.size(), '0');
        }
        // Comes after the precision, whose zeros count: 8 prints as "010" with %#o and also with
        // %#.3o. It also brings back the "0" that a precision of 0 removed.
        if (conversion == 'o' && field.alternate && (body.empty() || body[0] != '0'))
            body.insert(body.begin(), '0');
    }

    const std::size_t length = prefix.size() + body.size();
    if (field.width <= length) return prefix + body;
    const std::size_t fill = field.width - length;
    if (field.left) return prefix + body + std::string(fill, ' ');
    // Zeros go between sign and digits, so -5 in %04d is "-005". Left alignment and a given
    // precision both override the zero flag.
    if (field.zero && !field.precision && conversion != 'c')
        return prefix + std::string(fill, '0') + body;
    return std::string(fill, ' ') + prefix + body;
}

// Lower-case names take slots 0 to 25 and capitals 26 to 51, which fills the 52 variables exactly.
std::optional<std::size_t> variable_index(char name) {
    if (name >= 'a' && name <= 'z') return static_cast<std::size_t>(name - 'a');
    if (name >= 'A' && name <= 'Z') return static_cast<std::size_t>(26 + (name - 'A'));
    return std::nullopt;
}

// Keeps the low 32 bits, so 2147483647 + 1 becomes -2147483648.
std::int32_t wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

class Expansion {
public:
    Expansion(std::string_view capability, std::span<const std::int32_t> parameters)
        : text_(capability) {
        // Parameters beyond the ninth are ignored, and those not given stay 0, so %p1 to %p9 can
        // be read whatever the caller passed.
        for (std::size_t i = 0; i < parameters.size() && i < parameters_.size(); ++i)
            parameters_[i] = parameters[i];
    }

    Expected<std::string> run() {
        while (at_ < text_.size()) {
            const char ch = text_[at_++];
            // When no padding request follows, the position has not moved and the "$" is copied as
            // text below.
            if (ch == '$' && skip_padding()) continue;
            if (ch != '%') {
                output_.push_back(ch);
                continue;
            }
            if (at_ >= text_.size()) break;
            auto status = operation(text_[at_++]);
            if (!status) return status.error();
            if (cut_off_) break;
        }
        // Moves the output away, so an Expansion is good for a single run.
        return std::move(output_);
    }

private:
    Status operation(char code) {
        switch (code) {
        case '%':
            output_.push_back('%');
            return {};
        case 'c':
        case 'd':
        case 'o':
        case 'x':
        case 'X':
            return print(code, FormatField{});
        case 's':
            // The stack holds only integers, so there is never a string to print.
            return IoError("non-number on stack with %s");
        case 'l':
            return IoError("a non-str was used with %l");
        case 'p': {
            const auto digit = next();
            if (!digit) return {};
            if (*digit < '1' || *digit > '9') return IoError("bad param number");
            stack_.push_back(parameters_[static_cast<std::size_t>(*digit - '1')]);
            return {};
        }
        case 'P': {
            const auto name = next();
            if (!name) return {};
            const auto index = variable_index(*name);
            if (!index) return IoError("bad variable name in %P");
            auto value = pop();
            if (!value) return value.error();
            variables_[*index] = *value;
            return {};
        }
        case 'g': {
            const auto name = next();
            if (!name) return {};
            const auto index = variable_index(*name);
            if (!index) return IoError("bad variable name in %g");
            // A variable not yet set reads as 0.
            stack_.push_back(variables_[*index]);
            return {};
        }
        case '\'':
            return character_constant();
        case '{':
            return integer_constant();
        case '+':
        case '-':
        case '*':
        case '/':
        case 'm':
        case '&':
        case '|':
        case '^':
        case '=':
        case '>':
        case '<':
        case 'A':
        case 'O':
            return binary(code);
        case '!':
        case '~': {
            auto value = pop();
            if (!value) return value.error();
            stack_.push_back(code == '!' ? (*value == 0 ? 1 : 0) : ~*value);
            return {};
        }
        case 'i':
            // Changes the stored parameters, so later %p1 and %p2 see the new values but numbers
            // already pushed do not. A row and column of 0 and 4 become 1 and 5.
            parameters_[0] = wrap(std::int64_t{parameters_[0]} + 1);
            parameters_[1] = wrap(std::int64_t{parameters_[1]} + 1);
            return {};
        // These only mark where a conditional starts and ends; skip_branch looks for them, and
        // running into one does nothing.
        case '?':
        case ';':
            return {};
        case 't': {
            auto condition = pop();
            if (!condition) return condition.error();
            // A non-zero condition simply reads on into the then-part. A zero one resumes after
            // %e, where a further condition and %t may follow, which makes else-if chains work
            // without extra code.
            if (*condition == 0) skip_branch(true);
            return {};
        }
        case 'e':
            // Reached at the end of a then-part: the else-part is not taken.
            skip_branch(false);
            return {};
        case ':':
        case '#':
        case ' ':
        case '.':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            // Steps back so that formatted sees this byte itself. "-" and "+" are arithmetic at
            // this place, so as the first flag they need a colon: %:-5d.
            --at_;
            return formatted();
        default:
            return IoError(std::string("unrecognized format option ") + code);
        }
    }

    // A padding request after "$": "<", a delay in milliseconds
    // (digits, optionally with a decimal point), any of the suffixes "*" and
    // "/", and ">". It asks the sender to wait, which no terminal this
    // program writes to needs, so it is dropped; printed, it would follow
    // every coloured word. Anything else after "$" is plain text.
    bool skip_padding() {
        const auto digit = [&](std::size_t at) {
            return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
        };
        // Scans with a copy of the position, which is stored only once the whole request has
        // matched. "$<5>" and "$<.5*>" are dropped; "$<>" has no digits and stays text.
        std::size_t at = at_;
        if (at >= text_.size() || text_[at] != '<') return false;
        ++at;
        bool delay = false;
        for (; digit(at); ++at) delay = true;
        if (at < text_.size() && text_[at] == '.')
            for (++at; digit(at); ++at) delay = true;
        if (!delay) return false;
        while (at < text_.size() && (text_[at] == '*' || text_[at] == '/')) ++at;
        if (at >= text_.size() || text_[at] != '>') return false;
        at_ = at + 1;
        return true;
    }

    // The next byte of the string; at the end, the expansion stops there.
    std::optional<char> next() {
        if (at_ >= text_.size()) {
            cut_off_ = true;
            return std::nullopt;
        }
        return text_[at_++];
    }

    Expected<std::int32_t> pop() {
        if (stack_.empty()) return IoError("stack is empty");
        const std::int32_t value = stack_.back();
        stack_.pop_back();
        return value;
    }

    Status print(char conversion, const FormatField& field) {
        auto value = pop();
        if (!value) return value.error();
        output_ += format_value(*value, conversion, field);
        return {};
    }

    Status character_constant() {
        const auto ch = next();
        if (!ch) return {};
        const auto close = next();
        if (!close) return {};
        if (*close != '\'') return IoError("malformed character constant");
        // Through unsigned char, so that a byte such as 0xE9 pushes 233 and not a negative number.
        stack_.push_back(static_cast<unsigned char>(*ch));
        return {};
    }

    Status integer_constant() {
        std::int64_t value = 0;
        for (;;) {
            const auto ch = next();
            if (!ch) return {};
            if (*ch == '}') break;
            if (*ch < '0' || *ch > '9') return IoError("bad int constant");
            // The value is at most 2147483647 before this step, so the product fits in 64 bits and
            // the check below comes in time. No digits at all push 0.
            value = value * 10 + (*ch - '0');
            if (value > INT32_MAX) return IoError("int constant too large");
        }
        stack_.push_back(static_cast<std::int32_t>(value));
        return {};
    }

    Status binary(char code) {
        // The right operand was pushed last and comes off first: %p1%p2%- is the first parameter
        // minus the second.
        auto right = pop();
        if (!right) return right.error();
        auto left = pop();
        if (!left) return left.error();
        // Widened so that no operation overflows: the lowest 32-bit value divided by -1 fits here,
        // and wrap then cuts the result back.
        const std::int64_t a = *left;
        const std::int64_t b = *right;
        std::int64_t result = 0;
        switch (code) {
        case '+': result = a + b; break;
        case '-': result = a - b; break;
        case '*': result = a * b; break;
        // Division by zero yields 0 rather than stopping the program.
        case '/': result = b == 0 ? 0 : a / b; break;
        case 'm': result = b == 0 ? 0 : a % b; break;
        case '&': result = a & b; break;
        case '|': result = a | b; break;
        case '^': result = a ^ b; break;
        case '=': result = a == b; break;
        case '>': result = a > b; break;
        case '<': result = a < b; break;
        case 'A': result = a != 0 && b != 0; break;
        default: result = a != 0 || b != 0; break;  // 'O'
        }
        stack_.push_back(wrap(result));
        return {};
    }

    // Moves past the branch not taken: to just after the matching %e (when
    // an else-part may follow) or %;. Nested conditionals are counted, not
    // recursed into, so nesting depth costs nothing.
    void skip_branch(bool stop_at_else) {
        // Counts conditionals opened since the skip began; their %e and %; belong to them and must
        // not end it.
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            if (text_[at_] != '%') {
                ++at_;
                continue;
            }
            if (at_ + 1 >= text_.size()) {
                // A lone % at the end closes nothing, so the string is used up and the expansion
                // ends with the output it has.
                at_ = text_.size();
                return;
            }
            const char code = text_[at_ + 1];
            // Takes both bytes at once, so in "%%;" the second % is not mistaken for the start of
            // a %; that ends the skip.
            at_ += 2;
            if (code == '?') {
                ++depth;
            } else if (code == ';') {
                if (depth == 0) return;
                --depth;
            } else if (code == 'e' && depth == 0 && stop_at_else) {
                return;
            }
        }
    }

    // %[[:]flags][width[.precision]]conversion
    Status formatted() {
        FormatField field;
        if (at_ < text_.size() && text_[at_] == ':') ++at_;
        // Flags may come in any order and repeat. A leading 0 is taken here, so %05d is the zero
        // flag and a width of 5.
        for (; at_ < text_.size(); ++at_) {
            const char flag = text_[at_];
            if (flag == '-') field.left = true;
            else if (flag == '+') field.plus = true;
            else if (flag == ' ') field.space = true;
            else if (flag == '#') field.alternate = true;
            else if (flag == '0') field.zero = true;
            else break;
        }
        auto width = field_number("format width overflow");
        if (!width) return width.error();
        field.width = *width;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            // A point without digits after it means a precision of 0, not an absent one.
            auto precision = field_number("format precision overflow");
            if (!precision) return precision.error();
            field.precision = *precision;
        }
        const auto conversion = next();
        if (!conversion) return {};
        switch (*conversion) {
        case 'c':
        case 'd':
        case 'o':
        case 'x':
        case 'X':
            return print(*conversion, field);
        case 's':
            return IoError("non-number on stack with %s");
        default:
            return IoError("invalid format specifier");
        }
    }

    Expected<std::uint32_t> field_number(const char* overflow) {
        std::uint32_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(text_[at_++] - '0');
            // Checked at every digit: from at most 65535 the next step reaches at most 655359, so
            // the 32-bit value cannot wrap before it is refused.
            if (value > longest_field) return IoError(overflow);
        }
        return value;
    }

    // A view of the caller's string, which therefore has to live until run returns.
    std::string_view text_;
    std::size_t at_ = 0;
    // Set by next when the string runs out. The operation then returns success, and run uses this
    // to stop without an error.
    bool cut_off_ = false;
    std::string output_;
    std::vector<std::int32_t> stack_;
    // Nine, as %p takes a single digit from 1 to 9.
    std::array<std::int32_t, 9> parameters_{};
    std::array<std::int32_t, 52> variables_{};
};

}  // namespace

Expected<std::string> expand_capability(std::string_view capability,
                                        std::span<const std::int32_t> parameters) {
    return Expansion(capability, parameters).run();
}

}  // namespace runner
