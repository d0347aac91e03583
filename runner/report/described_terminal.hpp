// A terminal driven by its terminal description.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runner/report/byte_sink.hpp"
#include "runner/report/terminal.hpp"
#include "runner/report/terminal_description.hpp"

namespace runner {

class DescribedTerminal final : public Terminal {
public:
    // Writes go to standard output unless another sink is given.
    explicit DescribedTerminal(TerminalDescription description, ByteSink sink = {});

    const TerminalDescription& description() const { return description_; }
    // The colour count: `colors` when the description can set both the
    // foreground and the background, else 0.
    std::uint32_t colors() const { return colors_; }

    Status write(std::string_view bytes) override { return sink_(bytes); }
    Status flush() override { return {}; }
    Expected<bool> set_foreground(int colour) override;
    Expected<bool> reset_colours() override;

private:
    Expected<bool> emit(const std::string& capability, std::span<const std::int32_t> parameters);

    TerminalDescription description_;
    std::uint32_t colors_ = 0;
    ByteSink sink_;
};

}  // namespace runner
