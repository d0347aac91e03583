// A terminal coloured through the console's text attributes.
#pragma once

#include <cstdint>
#include <memory>

#include "runner/platform/console.hpp"
#include "runner/report/byte_sink.hpp"
#include "runner/report/terminal.hpp"

namespace runner {

class ConsoleTerminal final : public Terminal {
public:
    // Takes the console's current colours as the defaults; white on black
    // when they cannot be read. Writes go to standard output unless another
    // sink is given.
    explicit ConsoleTerminal(std::unique_ptr<Console> console, ByteSink sink = {});

    int default_foreground() const { return default_foreground_; }
    int default_background() const { return default_background_; }

    Status write(std::string_view bytes) override { return sink_(bytes); }
    Status flush() override { return {}; }
    // Both always apply; a console that refuses the change is ignored.
    Expected<bool> set_foreground(int colour) override;
    Expected<bool> reset_colours() override;

private:
    void apply();

    std::unique_ptr<Console> console_;
    ByteSink sink_;
    int default_foreground_ = 7;
    int default_background_ = 0;
    int foreground_ = 7;
    int background_ = 0;
};

}  // namespace runner
