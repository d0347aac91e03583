/*
 * Runs expand_capability over tables of capability strings and compares the output or the exact
 * error text. A row is built by gives or fails, and check expands the rows one by one. Tests that
 * need two calls in a row, or a look at the end of a very wide field, call expand_capability
 * directly. Error texts are compared in full, so rewording a message in the expander means
 * changing the rows that expect it.
 */
#include "runner/report/expand_capability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

// One table row. gives and fails fill it by position, so the order of the members matters.
struct Expansion {
    std::string capability;
    std::vector<std::int32_t> parameters;
    std::string result;  // the output, or the error text when `fails`
    bool fails = false;
};

// The texts come in as std::string, and a literal turned into one ends at its first zero byte. A
// row that expects a zero byte therefore builds its string with an explicit length, as the %c row
// for 0 does.
Expansion gives(std::string capability, std::vector<std::int32_t> parameters, std::string output) {
    return {std::move(capability), std::move(parameters), std::move(output), false};
}

Expansion fails(std::string capability, std::vector<std::int32_t> parameters, std::string error) {
    return {std::move(capability), std::move(parameters), std::move(error), true};
}

// An ASSERT failure returns from this function, so the rows after it are not run; an EXPECT
// failure lets the loop go on.
void check(const std::vector<Expansion>& cases) {
    for (const Expansion& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which row failed. It
        // is cut to 80 bytes because some capabilities are over a million bytes long.
        SCOPED_TRACE("capability: " + c.capability.substr(0, 80));
        const auto expanded = expand_capability(c.capability, c.parameters);
        if (c.fails) {
            // The text after << is evaluated only when the assertion fails, which is when a value
            // exists to be read.
            ASSERT_FALSE(expanded.ok()) << "gave: " << expanded.value().substr(0, 80);
            EXPECT_EQ(expanded.error().description(), c.result);
        } else {
            ASSERT_TRUE(expanded.ok()) << expanded.error().description();
            // Output is compared as a prefix plus a total length, so that a mismatch in a huge
            // output prints at most 200 bytes of each side.
            EXPECT_EQ(expanded.value().substr(0, 200), c.result.substr(0, 200));
            EXPECT_EQ(expanded.value().size(), c.result.size());
        }
    }
}

// %i adds 1 to the first two parameters only, so 1, 2, 3 print as 2;3;3, and a second %i adds 1
// again. Variables differ by letter case: 3 stored in Z leaves z at 0, which prints 30. Character
// constants count as unsigned bytes, so 'A' and 0xff print as 65 and 255.
TEST(ExpandCapability, ParametersConstantsAndVariables) {
    check({
        gives("", {}, ""),
        gives("plain \x1b[m", {}, "plain \x1b[m"),
        gives("%%", {}, "%"),
        gives("\x1b[3%p1%dm", {1}, "\x1b[31m"),
        gives("%p9%d%p1%d", {}, "00"),  // missing parameters are 0
        gives("%p9%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "9"),
        gives("%i%p1%d;%p2%d;%p3%d", {1, 2, 3}, "2;3;3"),
        gives("%i%i%p1%d", {1}, "3"),
        gives("%p1%Pa%ga%ga%+%d", {5}, "10"),
        gives("%{3}%PZ%gZ%d%gz%d", {}, "30"),
        gives("%ga%d%gA%d", {}, "00"),
        gives("%'A'%d%'\xff'%d", {}, "65255"),
        gives("%{2147483647}%d", {}, "2147483647"),
        gives("%{}%d", {}, "0"),
        fails("%p0", {}, "bad param number"),
        fails("%pa", {}, "bad param number"),
        fails("%{1}%P1", {}, "bad variable name in %P"),
        fails("%g!", {}, "bad variable name in %g"),
        fails("%'AB'", {}, "malformed character constant"),
        fails("%{2147483648}", {}, "int constant too large"),
        fails("%{99999999999999999999999}", {}, "int constant too large"),
        fails("%{12a}", {}, "bad int constant"),
        fails("%{-1}", {}, "bad int constant"),
    });
}

// terminfo(5) tells static variables (upper case) from dynamic ones (lower case), so one of each
// is set to a nonzero value by the first call. Both must read 0 in the second.
TEST(ExpandCapability, VariablesStartAtZeroOnEveryExpansion) {
    ASSERT_TRUE(expand_capability("%{7}%Pa%{8}%PA", {}).ok());
    const auto second = expand_capability("%ga%d%gA%d", {});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), "00");
}

// The value pushed last is the right operand: 3 then 4 gives -1 for %-. Division rounds toward
// zero (-7/2 is -3), the remainder takes the sign of the dividend, and a zero divisor gives 0.
// Overflow wraps: 2147483647 + 1 is -2147483648, and INT32_MIN / -1 stays INT32_MIN. The bit row
// prints 8, 14 and 6 run together as 8146.
TEST(ExpandCapability, Operators) {
    check({
        gives("%p1%p2%+%d", {3, 4}, "7"),
        gives("%p1%p2%-%d", {3, 4}, "-1"),
        gives("%p1%p2%*%d", {6, 7}, "42"),
        gives("%p1%p2%/%d", {-7, 2}, "-3"),
        gives("%p1%p2%m%d", {-7, 3}, "-1"),
        gives("%p1%{0}%/%d%p1%{0}%m%d", {7}, "00"),
        gives("%{2147483647}%{1}%+%d", {}, "-2147483648"),
        gives("%p1%p2%/%d", {INT32_MIN, -1}, "-2147483648"),
        gives("%{12}%{10}%&%d%{12}%{10}%|%d%{12}%{10}%^%d", {}, "8146"),
        gives("%{1}%{2}%=%d%{2}%{2}%=%d%{3}%{2}%>%d%{3}%{2}%<%d", {}, "0110"),
        gives("%{2}%{0}%A%d%{2}%{3}%A%d%{0}%{0}%O%d%{0}%{5}%O%d", {}, "0101"),
        gives("%{0}%!%d%{7}%!%d%{0}%~%d", {}, "10-1"),
        fails("%d", {}, "stack is empty"),
        fails("%{1}%+", {}, "stack is empty"),
        fails("%!", {}, "stack is empty"),
        fails("%Pa", {}, "stack is empty"),
        fails("%t", {}, "stack is empty"),
        fails("%c", {}, "stack is empty"),
        fails("%z", {}, "unrecognized format option z"),
        fails("%-", {}, "stack is empty"),
    });
}

// The stack holds numbers only, so %s and %l fail with the same text whether it is empty or not,
// and flags before the s do not change the message.
TEST(ExpandCapability, TextValuesAreNeverAvailable) {
    check({
        fails("%p1%s", {1}, "non-number on stack with %s"),
        fails("%s", {}, "non-number on stack with %s"),
        fails("%p1%:-5s", {1}, "non-number on stack with %s"),
        fails("%p1%l", {1}, "a non-str was used with %l"),
        fails("%l", {}, "a non-str was used with %l"),
    });
}

// %c keeps the low eight bits, so 321 (256 + 65) prints A. A bare %- is subtraction, which is why
// the - and + flags need a colon before them. As in printf, left alignment or a precision switches
// zero padding off: 7 with %08.3d is five spaces and 007. With # the octal prefix is not added
// where the precision already gives a leading zero, so 8 with %#.3o is 010.
TEST(ExpandCapability, PrintfConversions) {
    check({
        gives("%p1%c", {65}, "A"),
        gives("%p1%c", {321}, "A"),
        gives("%p1%c", {0}, std::string(1, '\0')),
        gives("%p1%o|%p1%x|%p1%X", {255}, "377|ff|FF"),
        gives("%p1%x", {-1}, "ffffffff"),
        gives("%p1%d", {INT32_MIN}, "-2147483648"),
        gives("[%p1%5d]", {42}, "[   42]"),
        gives("[%p1%:-5d]", {42}, "[42   ]"),
        gives("[%p1%05d]", {42}, "[00042]"),
        gives("[%p1%03d]", {-5}, "[-05]"),
        gives("[%p1%:-05d]", {42}, "[42   ]"),
        gives("[%p1%.3d]", {5}, "[005]"),
        gives("[%p1%8.3x]", {10}, "[     00a]"),
        gives("[%p1%08.3d]", {7}, "[     007]"),
        gives("[%p1%.0d]", {0}, "[]"),
        gives("[%p1%:+d]", {5}, "[+5]"),
        gives("[%p1%:+5d]", {5}, "[   +5]"),
        gives("[%p1% d]", {5}, "[ 5]"),
        gives("[%p1% d]", {-5}, "[-5]"),
        gives("[%p1%#x|%p1%#X|%p1%#o]", {255}, "[0xff|0XFF|0377]"),
        gives("[%p1%#x|%p1%#o]", {0}, "[0|0]"),
        gives("[%p1%#.3o]", {8}, "[010]"),
        gives("[%p1%2c]", {65}, "[ A]"),
        gives("[%p1%:-3c]", {65}, "[A  ]"),
        fails("%p1%5q", {1}, "invalid format specifier"),
        fails("%p1%:-y", {1}, "invalid format specifier"),
    });
}

TEST(ExpandCapability, Conditionals) {
    // An else-if chain closed by a single %; where the part between %e and the next %t is a
    // further condition.
    const std::string choose = "%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;.";
    // With a false p1 the skip has to pass the inner %e and %; to find the outer %e; stopping at
    // the inner one would print only1 where none or only2 is due.
    const std::string nested = "%?%p1%t%?%p2%tboth%eonly1%;%e%?%p2%tonly2%enone%;%;";
    check({
        gives("%?%p1%tyes%eno%;", {1}, "yes"),
        gives("%?%p1%tyes%eno%;", {0}, "no"),
        gives("%?%p1%tyes%;!", {0}, "!"),
        gives(choose, {1}, "one."),
        gives(choose, {2}, "two."),
        gives(choose, {3}, "other."),
        gives(nested, {1, 1}, "both"),
        gives(nested, {1, 0}, "only1"),
        gives(nested, {0, 1}, "only2"),
        gives(nested, {0, 0}, "none"),
        // A printed % followed by e is no else.
        gives("%?%p1%t%%e%eelse%;", {0}, "else"),
        gives("%?%p1%t%%e%eelse%;", {1}, "%e"),
        gives("\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {1},
              "\x1b[31m"),
        gives("\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {9},
              "\x1b[91m"),
        gives("\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {100},
              "\x1b[38;5;100m"),
    });
}

// What was printed before the cut is kept and no error is raised. In the last two rows the skip
// for a false condition, or from %e after a true one, runs to the end without meeting its %;
// sequence.
TEST(ExpandCapability, SequencesCutOffByTheEndStopTheExpansion) {
    check({
        gives("ab%", {}, "ab"),
        gives("x%p", {}, "x"),
        gives("x%{12", {}, "x"),
        gives("x%'a", {}, "x"),
        gives("x%g", {}, "x"),
        gives("x%p1%5", {3}, "x"),
        gives("x%?%p1%tthen", {0}, "x"),
        gives("x%?%p1%tthen%e", {1}, "xthen"),
    });
}

// Padding needs at least one digit, with at most one decimal point, before the optional * and /
// marks; other text after a dollar sign is copied. It is recognized in the capability and not in
// the output, so a dollar sign printed by %c followed by <2> stays.
TEST(ExpandCapability, PaddingIsDroppedAndOtherDollarSignsStay) {
    check({
        // vt100's sgr0 and cup.
        gives("\x1b[m\x0f$<2>", {}, "\x1b[m\x0f"),
        gives("\x1b[%i%p1%d;%p2%dH$<5>", {3, 4}, "\x1b[4;5H"),
        gives("a$<5*>b$<5/>c$<1.5*/>d$<20/*>e$<.5>f$<3.>g", {}, "abcdefg"),
        gives("$<2>%p1%d$<2>", {7}, "7"),
        gives("%?%p1%t$<9>yes%e$<9>no%;", {0}, "no"),
        // Not padding: no delay, a stray character, or no closing ">".
        gives("$<>", {}, "$<>"),
        gives("$<.>", {}, "$<.>"),
        gives("$<*>", {}, "$<*>"),
        gives("$<5x>", {}, "$<5x>"),
        gives("$<1.2.3>", {}, "$<1.2.3>"),
        gives("$<5*", {}, "$<5*"),
        gives("$5>", {}, "$5>"),
        gives("$$<2>$", {}, "$$"),
        gives("%'$'%c<2>", {}, "$<2>"),
    });
}

// 4294967297 is 2^32 + 1, which would pass as a width of 1 if the digits were gathered in 32 bits
// and wrapped. The twenty nines do not fit in 64 bits either.
TEST(ExpandCapability, FieldsAreLimited) {
    const auto widest = expand_capability("%p1%65535d", std::vector<std::int32_t>{7});
    ASSERT_TRUE(widest.ok());
    EXPECT_EQ(widest.value().size(), 65535u);
    EXPECT_EQ(widest.value().back(), '7');
    check({
        fails("%p1%65536d", {1}, "format width overflow"),
        fails("%p1%4294967297d", {1}, "format width overflow"),
        fails("%p1%.65536d", {1}, "format precision overflow"),
        fails("%p1%.99999999999999999999d", {1}, "format precision overflow"),
    });
}

TEST(ExpandCapability, HostileStringsEndQuickly) {
    // Deep enough that recursion per level could exhaust the call stack, and a fresh scan per
    // level would take quadratic time. No assertion measures time.
    const std::size_t depth = 200000;
    std::string open_true;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
        open_true += "%?%p1%t";
        close += "%;";
    }
    // 200000 pushed values allow 199999 additions; the last %+ finds a single operand and must
    // fail.
    std::string pushes;
    for (std::size_t i = 0; i < depth; ++i) pushes += "%{1}";
    std::string adds;
    for (std::size_t i = 0; i < depth; ++i) adds += "%+";
    std::string unbalanced_else;
    for (std::size_t i = 0; i < depth; ++i) unbalanced_else += "%e";
    check({
        gives(open_true + "X" + close, {1}, "X"),
        gives(open_true + "X" + close + "Y", {0}, "Y"),
        gives("%?%p1%t" + std::string(depth * 2, '%') + "%;Z", {0}, "Z"),
        gives(pushes + "%d", {}, "1"),
        // The first %e ends the then-part; no %; ever closes the else-part.
        gives("%{1}%t" + unbalanced_else + "!", {}, ""),
        fails(pushes + adds, {}, "stack is empty"),
        fails("%p1%p2%+%+", {1, 2}, "stack is empty"),
    });
}

}  // namespace
}  // namespace runner
