// Placeholder until terminal colour lands: plain standard output that
// never applies a colour.
#include "runner/exec/capture.hpp"
#include "runner/report/terminal.hpp"

namespace runner {

namespace {
class PlainStdout final : public Terminal {
public:
    Status write(std::string_view bytes) override { return write_stdout(bytes); }
    Status flush() override { return {}; }
    Expected<bool> set_foreground(int) override { return false; }
    Expected<bool> reset_colours() override { return false; }
};
}  // namespace

std::unique_ptr<Terminal> make_stdout_terminal() { return std::make_unique<PlainStdout>(); }

}  // namespace runner
