#include <pthread.h>
#include <signal.h>

#include "runner/platform/interrupt.hpp"
#include "runner/platform/interrupt_gate.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace {

sigset_t interrupt_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    return signals;
}

}  // namespace

InterruptHandling::InterruptHandling(void (*end)(int status)) {
    using interrupt_detail::InterruptGate;
    InterruptGate::instance().open(end);
    const sigset_t signals = interrupt_signals();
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
