/*
 * Checks which bytes a DescribedTerminal sends for small hand-made descriptions, and when it
 * reports a colour as applied, not applied or failed. Each terminal writes into a Recorder or a
 * sink that fails, so a test sees the expanded capability strings exactly as they would reach the
 * terminal. The last test does the same with the mintty description.
 */
#include "runner/report/described_terminal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runner/report/terminal_lookup.hpp"

namespace runner {
namespace {

// Without a value the number is left out of the description altogether, which is a different input
// from 0 although both end in no colours.
TerminalDescription described(std::optional<std::uint32_t> colors,
                              std::map<std::string, std::string, std::less<>> strings) {
    TerminalDescription d;
    d.names = {"test"};
    if (colors) d.numbers.emplace("colors", *colors);
    d.strings = std::move(strings);
    return d;
}

struct Recorder {
    std::string bytes;
    // The sink keeps a pointer to this recorder, so the recorder must outlive the terminal and
    // must not move; the tests declare it first for that reason.
    ByteSink sink() {
        return [this](std::string_view written) {
            bytes.append(written);
            return Status();
        };
    }
};

TEST(DescribedTerminal, ForegroundFollowsTheColourCount) {
    // Different brackets show which of the two capabilities was expanded, and the number inside
    // shows the colour after any lowering.
    const std::map<std::string, std::string, std::less<>> both = {{"setaf", "<%p1%d>"},
                                                                  {"setab", "[%p1%d]"}};
    struct Case {
        std::optional<std::uint32_t> colors;
        int colour;
        std::string written;  // empty: not applied
    };
    // With 8 colours, 9 is lowered to 1; with 16 or 256 it stays 9. With 4, 12 is lowered to 4 and
    // still refused.
    const Case cases[] = {
        {8, 1, "<1>"},      {8, 7, "<7>"},       {8, 9, "<1>"},   {8, 15, "<7>"},
        {8, 16, ""},        {16, 9, "<9>"},      {16, 15, "<15>"}, {16, 16, ""},
        {256, 9, "<9>"},    {256, 200, "<200>"}, {4, 3, "<3>"},   {4, 4, ""},
        {4, 12, ""},        {0, 1, ""},          {{}, 1, ""},     {8, -1, ""},
    };
    for (const Case& c : cases) {
        Recorder out;
        DescribedTerminal terminal(described(c.colors, both), out.sink());
        const auto applied = terminal.set_foreground(c.colour);
        // A colour that cannot be shown is a value of false, not an error.
        ASSERT_TRUE(applied.ok());
        EXPECT_EQ(applied.value(), !c.written.empty())
            << "colors " << c.colors.value_or(0) << ", colour " << c.colour;
        EXPECT_EQ(out.bytes, c.written) << "colors " << c.colors.value_or(0) << ", colour " << c.colour;
    }
}

TEST(DescribedTerminal, WithoutSetabNoColourButResetsStillWrite) {
    Recorder out;
    DescribedTerminal terminal(described(256, {{"setaf", "<%p1%d>"}, {"sgr0", "(reset)"}}),
                               out.sink());
    // The 256 in the description does not count without setab. Resetting does not look at the
    // colour count, so it still writes.
    EXPECT_EQ(terminal.colors(), 0u);
    EXPECT_FALSE(terminal.set_foreground(colour::red).value());
    EXPECT_TRUE(terminal.reset_colours().value());
    EXPECT_TRUE(terminal.reset_colours().value());
    EXPECT_EQ(out.bytes, "(reset)(reset)");
}

TEST(DescribedTerminal, ResetUsesSgr0ThenSgrThenOp) {
    struct Case {
        std::map<std::string, std::string, std::less<>> strings;
        std::string written;  // empty: not applied
    };
    // In the sgr case the first parameter is 0, so the part between %t and %; is skipped and only
    // the plain reset remains.
    const Case cases[] = {
        {{{"sgr0", "A"}, {"sgr", "B"}, {"op", "C"}}, "A"},
        {{{"sgr", "\x1b[0%?%p1%t;7%;m"}, {"op", "C"}}, "\x1b[0m"},
        {{{"op", "\x1b[39;49m"}}, "\x1b[39;49m"},
        {{{"sgr0", ""}, {"op", "C"}}, ""},  // present but empty: applied, nothing to write
        {{{"setaf", "x"}}, ""},
    };
    for (const Case& c : cases) {
        Recorder out;
        DescribedTerminal terminal(described(8, c.strings), out.sink());
        const auto applied = terminal.reset_colours();
        ASSERT_TRUE(applied.ok());
        // Only the last case has setaf, and only it lacks a reset capability. The written text
        // cannot tell, since the empty sgr0 writes nothing either.
        EXPECT_EQ(applied.value(), !c.strings.contains("setaf")) << c.written;
        EXPECT_EQ(out.bytes, c.written);
    }
}

TEST(DescribedTerminal, ExpansionAndWriteErrorsAreOutputErrors) {
    Recorder out;
    // The setaf string fails at %s. The sgr0 string pushes a single 1, so %+ finds its right
    // operand but no left one.
    DescribedTerminal broken(
        described(8, {{"setaf", "%p1%s"}, {"setab", "x"}, {"sgr0", "%{1}%+"}}), out.sink());
    const auto colour_error = broken.set_foreground(colour::green);
    ASSERT_FALSE(colour_error.ok());
    EXPECT_EQ(colour_error.error().description(), "non-number on stack with %s");
    const auto reset_error = broken.reset_colours();
    ASSERT_FALSE(reset_error.ok());
    EXPECT_EQ(reset_error.error().description(), "stack is empty");
    // The sink is called only after a whole expansion has succeeded, so a failing one leaves no
    // partial sequence behind.
    EXPECT_EQ(out.bytes, "");

    // Both strings expand without trouble here, so the error is the sink's own, passed on
    // unchanged.
    DescribedTerminal closed(described(8, {{"setaf", "x"}, {"setab", "x"}}),
                             [](std::string_view) { return Status(IoError("Broken pipe (os error 32)")); });
    const auto write_error = closed.set_foreground(colour::red);
    ASSERT_FALSE(write_error.ok());
    EXPECT_EQ(write_error.error().description(), "Broken pipe (os error 32)");
    EXPECT_FALSE(closed.write("text").ok());
}

TEST(DescribedTerminal, MinttyWritesPlainAnsiSequences) {
    Recorder out;
    DescribedTerminal terminal(mintty_description(), out.sink());
    EXPECT_EQ(terminal.colors(), 8u);
    ASSERT_TRUE(terminal.set_foreground(colour::red).value());
    ASSERT_TRUE(terminal.write("FAILED").ok());
    ASSERT_TRUE(terminal.reset_colours().value());
    // Bright green is 10, lowered to 2 with 8 colours, hence the final 32 in the expected bytes.
    ASSERT_TRUE(terminal.set_foreground(colour::green + 8).value());
    EXPECT_EQ(out.bytes, "\x1b[31mFAILED\x1b[0m\x1b[32m");
}

}  // namespace
}  // namespace runner
