#include <pthread.h>
#include <signal.h>

#include "runner/platform/interrupt.hpp"
#include "runner/platform/interrupt_gate.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace {

// The interrupts this process takes. One it was started with ignored stays
// out: blocked, it would be kept pending for sigwait instead of dropped.
sigset_t interrupt_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, signal);
    }
    return signals;
}

}  // namespace

InterruptHandling::InterruptHandling(void (*end)(int status)) {
    using interrupt_detail::InterruptGate;
    InterruptGate::instance().open(end);
    const sigset_t signals = interrupt_signals();
    if (::sigisemptyset(&signals)) return;
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &signals, &before);
    // sigwait takes a signal only while it is blocked, in every thread:
    // one that left it open would die of it instead.
    auto waiter = Thread::spawn([signals] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&signals, &signal) == 0)
                InterruptGate::instance().interrupted(128 + signal);
        }
    });
    if (!waiter) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    waiter->detach();
}

InterruptHandling::~InterruptHandling() { interrupt_detail::InterruptGate::instance().close(); }

}  // namespace runner
