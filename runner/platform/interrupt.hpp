// An interrupted run ends in order: its tools stopped, its homes removed,
// its report not torn, and the conventional status for the interrupt.
#pragma once

namespace runner {

// While one exists, an interrupt (SIGINT, SIGTERM or SIGHUP; on Windows
// Ctrl+C, Ctrl+Break or the console's close) no longer ends the process
// on the spot. A thread of its own, not a signal handler, takes it: it
// stops every running process group (stop_running_processes), then calls
// `end` with the conventional status, 128 + the signal's number on POSIX
// and STATUS_CONTROL_C_EXIT (0xC000013A) on Windows. `end` ends the
// process, with std::exit so that the exit-time clean-up runs.
//
// On POSIX the signals are blocked in the creating thread and so in every
// thread it starts afterwards: make it first, before any other thread.
// Signals the process was started with ignored stay ignored (a program
// started in the background or under nohup keeps to that). Where no thread
// can be started, interrupts keep their default action.
class InterruptHandling {
public:
    explicit InterruptHandling(void (*end)(int status));
    // From here on interrupts are ignored, as the process ends its own way;
    // if one is being handled already, this waits for the end it brings.
    ~InterruptHandling();
    InterruptHandling(const InterruptHandling&) = delete;
    InterruptHandling& operator=(const InterruptHandling&) = delete;
};

}  // namespace runner
