// The one link from workers to the run loop: an unbounded queue of finished
// cases with many senders and one receiver. The receiver sleeps on a
// condition variable, with a deadline on the monotonic clock when it has
// one; it never polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "runner/exec/outcome.hpp"

namespace runner {

class ResultChannel {
public:
    using Clock = std::chrono::steady_clock;

    void send(CompletedCase completed) {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(completed));
        }
        ready_.notify_one();
    }

    // Waits with no time limit.
    CompletedCase receive() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !queue_.empty(); });
        return pop();
    }

    // Waits until a result comes or the deadline passes (at once when it
    // has passed already).
    std::optional<CompletedCase> receive_until(Clock::time_point deadline) {
        std::unique_lock guard(lock_);
        if (!ready_.wait_until(guard, deadline, [&] { return !queue_.empty(); }))
            return std::nullopt;
        return pop();
    }

private:
    CompletedCase pop() {
        CompletedCase completed = std::move(queue_.front());
        queue_.pop_front();
        return completed;
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<CompletedCase> queue_;
};

}  // namespace runner
