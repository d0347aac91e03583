// A process start as the run sees it: the platform's start and wait
// (child_process), and what the run's shutdown makes of them.
#include "runner/platform/process.hpp"

#include "runner/platform/child_process.hpp"

namespace runner {

Expected<ProcessResult> run_process(const ProcessCommand& command) {
    auto finished = process_detail::run_child(command);
    // A start the shutdown refused or broke off says nothing of the tool:
    // it is a stopped start, not an error of its case.
    if (!finished && process_detail::run_is_stopping()) {
        ProcessResult refused;
        refused.stopped = true;
        return refused;
    }
    return finished;
}

void stop_running_processes() noexcept { process_detail::stop_registered_groups(); }

}  // namespace runner
