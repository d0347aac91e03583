/*
 * Turns colour requests into bytes: a capability string is looked up in the description, expanded
 * with its parameters and handed to the same sink that takes the text. The colour calls return
 * false when there is nothing suitable to send, true once the sink took the bytes, and an error
 * when expansion or writing fails.
 */
#include "runner/report/described_terminal.hpp"

#include <utility>

#include "runner/platform/stdio.hpp"
#include "runner/report/expand_capability.hpp"

namespace runner {

DescribedTerminal::DescribedTerminal(TerminalDescription description, ByteSink sink)
    : description_(std::move(description)), sink_(std::move(sink)) {
    if (!sink_) sink_ = write_stdout;
    if (description_.string("setaf") && description_.string("setab"))
        colors_ = description_.number("colors").value_or(0);
}

Expected<bool> DescribedTerminal::set_foreground(int colour) {
    // Has to precede the cast, which would turn -1 into 4294967295.
    if (colour < 0) return false;
    auto wanted = static_cast<std::uint32_t>(colour);
    // A terminal without the bright colours gets their plain variants.
    if (wanted >= 8 && wanted <= 15 && wanted >= colors_) wanted -= 8;
    const std::string* setaf = description_.string("setaf");
    // Still needed after the lowering above: with 4 colours, 12 becomes 4, which is out of range.
    if (wanted >= colors_ || setaf == nullptr) return false;
    const std::int32_t parameters[] = {static_cast<std::int32_t>(wanted)};
    return emit(*setaf, parameters);
}

Expected<bool> DescribedTerminal::reset_colours() {
    // The first capability present wins, even an empty one. Expanded without parameters, sgr reads
    // zeros for them all.
    for (const char* name : {"sgr0", "sgr", "op"})
        if (const std::string* capability = description_.string(name))
            return emit(*capability, {});
    return false;
}

Expected<bool> DescribedTerminal::emit(const std::string& capability,
                                       std::span<const std::int32_t> parameters) {
    auto bytes = expand_capability(capability, parameters);
    if (!bytes) return bytes.error();
    RUNNER_TRY(sink_(*bytes));
    return true;
}

}  // namespace runner
