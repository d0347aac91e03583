/*
 * Drives a ConsoleTerminal over a fake console and checks the exact attribute words it applies and
 * the bytes it writes. The terminal reads its default colours from the fake once, when built; each
 * later colour change appends one word to a list that the test compares. A word holds the
 * foreground in its low four bits and the background in the next four, with red and blue swapped
 * against the colour numbers.
 */
#include "runner/report/console_terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

// A console with fixed attributes that records every change asked of it.
class FakeConsole final : public Console {
public:
    FakeConsole(std::optional<std::uint16_t> attributes, std::vector<std::uint16_t>& applied)
        : attributes_(attributes), applied_(applied) {}
    std::optional<std::uint16_t> text_attributes() override { return attributes_; }
    void set_text_attributes(std::uint16_t attributes) override { applied_.push_back(attributes); }

private:
    std::optional<std::uint16_t> attributes_;
    // A reference, because the terminal owns the console: the list has to stay readable from the
    // test.
    std::vector<std::uint16_t>& applied_;
};

struct Fixture {
    explicit Fixture(std::optional<std::uint16_t> attributes)
        : terminal(std::make_unique<FakeConsole>(attributes, applied), [this](std::string_view b) {
              written.append(b);
              return Status();
          }) {}
    // Both buffers come before the terminal, so they exist before it is built and outlive it. The
    // sink captures this, so a fixture has to stay where it was built.
    std::vector<std::uint16_t> applied;
    std::string written;
    ConsoleTerminal terminal;
};

TEST(ConsoleTerminal, BrightWhiteOnBlueComesBackAfterEveryReset) {
    Fixture console(0x1F);
    EXPECT_EQ(console.terminal.default_foreground(), 15);
    // The background nibble 1 is the attribute bit for blue, which is colour number 4.
    EXPECT_EQ(console.terminal.default_background(), colour::blue);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(console.terminal.set_foreground(colour::red).value());
        ASSERT_TRUE(console.terminal.write("FAILED").ok());
        ASSERT_TRUE(console.terminal.reset_colours().value());
        ASSERT_TRUE(console.terminal.set_foreground(colour::green + 8).value());
        ASSERT_TRUE(console.terminal.reset_colours().value());
    }
    // Red is number 1 and bit 4, giving 0x14 on the blue background; bright green is 10, which
    // keeps its bits as 0xA, giving 0x1A.
    EXPECT_EQ(console.applied,
              (std::vector<std::uint16_t>{0x14, 0x1F, 0x1A, 0x1F, 0x14, 0x1F, 0x1A, 0x1F}));
    EXPECT_EQ(console.written, "FAILEDFAILED");
}

TEST(ConsoleTerminal, EveryAttributeSurvivesAReset) {
    for (std::uint16_t attributes = 0; attributes < 256; ++attributes) {
        Fixture console(attributes);
        ASSERT_TRUE(console.terminal.set_foreground(colour::yellow).value());
        ASSERT_TRUE(console.terminal.reset_colours().value());
        ASSERT_EQ(console.applied.size(), 2u);
        EXPECT_EQ(console.applied[1], attributes);
        // Yellow is number 3, red plus green, so bits 4 and 2 make 6; the background nibble is
        // untouched.
        EXPECT_EQ(console.applied[0], (attributes & 0xF0) | 0x06) << attributes;
    }
}

TEST(ConsoleTerminal, ColourNumbersMapToAttributeBits) {
    Fixture console(0x00);
    for (int c = 0; c < 16; ++c) ASSERT_TRUE(console.terminal.set_foreground(c).value());
    EXPECT_EQ(console.applied, (std::vector<std::uint16_t>{0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14,
                                                           9, 13, 11, 15}));
}

TEST(ConsoleTerminal, UnreadableConsoleMeansWhiteOnBlack) {
    Fixture console(std::nullopt);
    EXPECT_EQ(console.terminal.default_foreground(), colour::white);
    EXPECT_EQ(console.terminal.default_background(), colour::black);
    ASSERT_TRUE(console.terminal.set_foreground(colour::green).value());
    ASSERT_TRUE(console.terminal.reset_colours().value());
    // The second word is the built-in default, foreground 7 on background 0.
    EXPECT_EQ(console.applied, (std::vector<std::uint16_t>{0x02, 0x07}));
}

TEST(ConsoleTerminal, StandInConsoleAcceptsEverything) {
    std::string written;
    ConsoleTerminal terminal(open_stdout_console(), [&](std::string_view b) {
        written.append(b);
        return Status();
    });
    // True whatever the console does with the attributes, since the terminal does not ask whether
    // they took effect.
    EXPECT_TRUE(terminal.set_foreground(colour::red).value());
    EXPECT_TRUE(terminal.write("ok").ok());
    EXPECT_TRUE(terminal.flush().ok());
    EXPECT_TRUE(terminal.reset_colours().value());
    EXPECT_EQ(written, "ok");
}

}  // namespace
}  // namespace runner
