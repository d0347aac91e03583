// The text attributes of the console behind standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace runner {

class Console {
public:
    virtual ~Console() = default;
    // The attributes text is written with now, or nothing when they cannot
    // be read (no console, or no such thing on this platform).
    virtual std::optional<std::uint16_t> text_attributes() = 0;
    // Sets the attributes for text written from now on; failure is ignored.
    virtual void set_text_attributes(std::uint16_t attributes) = 0;
};

// The console of the standard output handle. On platforms without console
// text attributes, a console that reads nothing and applies nothing.
std::unique_ptr<Console> open_stdout_console();

}  // namespace runner
