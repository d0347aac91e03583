// The platform-neutral half of interrupt handling: the hook that ends the
// process and the gate that lets either an interrupt or the process's own
// ending through, never both.
#include "runner/platform/interrupt.hpp"

#include "runner/platform/interrupt_gate.hpp"
#include "runner/platform/process.hpp"

namespace runner::interrupt_detail {

InterruptGate& InterruptGate::instance() {
    // Never destroyed: the thread that takes interrupts outlives main.
    static InterruptGate& gate = *std::make_unique<InterruptGate>().release();
    return gate;
}

void InterruptGate::open(void (*end)(int status)) {
    std::lock_guard guard(lock_);
    end_ = end;
}

void InterruptGate::close() {
    std::lock_guard guard(lock_);
    end_ = nullptr;
}

void InterruptGate::interrupted(int status) {
    // Held for good once an interrupt goes through: `end` does not return.
    std::unique_lock guard(lock_);
    if (end_ == nullptr) return;
    stop_running_processes();
    end_(status);
}

}  // namespace runner::interrupt_detail
