#include "runner/platform/console.hpp"

namespace runner {

namespace {

// Terminals here are driven through their descriptions; without one there
// is nothing to apply colours to.
class NoConsole final : public Console {
public:
    std::optional<std::uint16_t> text_attributes() override { return std::nullopt; }
    void set_text_attributes(std::uint16_t) override {}
};

}  // namespace

std::unique_ptr<Console> open_stdout_console() { return std::make_unique<NoConsole>(); }

}  // namespace runner
