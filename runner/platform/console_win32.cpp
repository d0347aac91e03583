/*
 * Reads and sets the console's text attributes through the standard output handle, fetched anew on
 * each call, so no handle is stored or closed.
 */
#include "runner/platform/console.hpp"

#include <windows.h>

namespace runner {

namespace {

class StdoutConsole final : public Console {
public:
    std::optional<std::uint16_t> text_attributes() override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        // Fails when output is redirected to a file or pipe; info is then not used.
        if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
            return std::nullopt;
        return static_cast<std::uint16_t>(info.wAttributes);
    }

    void set_text_attributes(std::uint16_t attributes) override {
        (void)::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), attributes);
    }
};

}  // namespace

std::unique_ptr<Console> open_stdout_console() { return std::make_unique<StdoutConsole>(); }

}  // namespace runner
