// When the human-readable reports of a run colour their result words.
#pragma once

#include "runner/options.hpp"

namespace runner {

// Always and Never decide alone; Auto colours only a terminal, and only
// while capture is on, since uncaptured case output would interleave with
// the colour switches.
bool use_color(ColorChoice color, bool no_capture, bool stdout_is_terminal);

}  // namespace runner
