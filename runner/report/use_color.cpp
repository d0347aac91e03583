/*
 * Lets an explicit choice win outright; Auto leaves the switch for the terminal and capture test.
 */
#include "runner/report/use_color.hpp"

namespace runner {

bool use_color(ColorChoice color, bool no_capture, bool stdout_is_terminal) {
    switch (color) {
        case ColorChoice::Always: return true;
        case ColorChoice::Never: return false;
        case ColorChoice::Auto: break;
    }
    return !no_capture && stdout_is_terminal;
}

}  // namespace runner
