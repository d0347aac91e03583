#include "runner/report/console_terminal.hpp"

#include <utility>

#include "runner/platform/stdio.hpp"

namespace runner {

namespace {

// Attribute bits are blue 1, green 2, red 4; colour numbers are red 1,
// green 2, blue 4. The mapping is its own inverse.
constexpr int swap_red_blue[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::uint16_t intensity = 8;

int colour_of(std::uint16_t nibble) {
    return swap_red_blue[nibble & 7] + ((nibble & intensity) != 0 ? 8 : 0);
}

std::uint16_t nibble_of(int colour) {
    return static_cast<std::uint16_t>(swap_red_blue[colour & 7] | (colour >= 8 ? intensity : 0));
}

}  // namespace

ConsoleTerminal::ConsoleTerminal(std::unique_ptr<Console> console, ByteSink sink)
    : console_(std::move(console)), sink_(std::move(sink)) {
    if (!sink_) sink_ = write_stdout;
    if (const auto attributes = console_->text_attributes()) {
        default_foreground_ = colour_of(*attributes & 0x0F);
        default_background_ = colour_of((*attributes >> 4) & 0x0F);
    }
    foreground_ = default_foreground_;
    background_ = default_background_;
}

Expected<bool> ConsoleTerminal::set_foreground(int colour) {
    foreground_ = colour;
    apply();
    return true;
}

Expected<bool> ConsoleTerminal::reset_colours() {
    foreground_ = default_foreground_;
    background_ = default_background_;
    apply();
    return true;
}

void ConsoleTerminal::apply() {
    // Text already written keeps its colour: writes are unbuffered, so
    // standard output has nothing pending to flush first.
    const std::uint16_t attributes =
        static_cast<std::uint16_t>(nibble_of(foreground_) | (nibble_of(background_) << 4));
    console_->set_text_attributes(attributes);
}

}  // namespace runner
