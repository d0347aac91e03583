#include <windows.h>

#include "runner/platform/interrupt.hpp"
#include "runner/platform/interrupt_gate.hpp"

namespace runner {

namespace {

// The status a console program has when Ctrl+C ends it.
constexpr DWORD control_c_exit = 0xC000013A;

// The system runs this on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            interrupt_detail::InterruptGate::instance().interrupted(static_cast<int>(control_c_exit));
            // Reached only once the gate is closed: the process is ending
            // its own way, so the event changes nothing.
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

InterruptHandling::InterruptHandling(void (*end)(int status)) {
    interrupt_detail::InterruptGate::instance().open(end);
    (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptHandling::~InterruptHandling() { interrupt_detail::InterruptGate::instance().close(); }

}  // namespace runner
