// A condition that stops the program, as a value. The layers below the
// driver never end the process themselves: they answer one of these, and
// the driver ends the process with a failure report that shows where the
// condition was found.
#pragma once

#include <string>
#include <utility>

#include "runner/source_location.hpp"

namespace runner {

struct FatalMessage {
    // Build it right where the condition is found (FatalMessage{...}), not
    // through emplace or make_*: the position is that of the code that
    // names the constructor.
    FatalMessage(std::string text, SourceLocation found = SourceLocation::current())
        : message(std::move(text)), where(SourcePosition::from(found)) {}

    std::string message;
    SourcePosition where;
};

}  // namespace runner
