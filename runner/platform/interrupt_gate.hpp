// Between the platform halves of interrupt handling and their shared part.
#pragma once

#include <memory>
#include <mutex>

namespace runner::interrupt_detail {

// The process-wide hook that ends the process on an interrupt.
class InterruptGate {
public:
    static InterruptGate& instance();
    void open(void (*end)(int status));
    // Waits for an interrupt being handled, which ends the process.
    void close();
    // Stops the running processes and ends the process through the hook,
    // unless the gate is closed; then it returns.
    void interrupted(int status);

private:
    std::mutex lock_;
    void (*end_)(int status) = nullptr;
};

}  // namespace runner::interrupt_detail
