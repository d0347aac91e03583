// Threads that run cases one after another. Starting a thread for every case
// cost more than the rest of the loop's own work for it: the start, and
// waking the new thread and then the loop on other processors. A worker that
// has finished a case waits for the next instead.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/platform/thread.hpp"

namespace runner {

class CaseWorkers {
public:
    // At most `limit` workers, each with a stack of `stack_size` bytes.
    CaseWorkers(std::size_t limit, std::size_t stack_size);
    // Waits for the workers to run what was handed over, and lets them end.
    // After leave_running(), work not yet begun is dropped and a worker
    // still busy is not waited for: it ends with the process.
    ~CaseWorkers();
    CaseWorkers(const CaseWorkers&) = delete;
    CaseWorkers& operator=(const CaseWorkers&) = delete;

    // Hands `work` to a worker, which runs it under the thread name `name`
    // (the case's, as a thread of its own would have carried). A worker is
    // started when none is free and the limit allows one. Answers the
    // system's refusal of that start when no worker is left to take the
    // work; the work is then not queued, and the caller decides.
    std::optional<ThreadStartError> run(std::string name, std::function<void()> work);

    // For a run that ended early: its cases are no longer waited for.
    void leave_running() { wait_ = false; }

private:
    struct Shared;
    std::size_t limit_;
    std::size_t stack_size_;
    std::shared_ptr<Shared> shared_;
    std::vector<Thread> workers_;
    bool wait_ = true;
};

}  // namespace runner
