#include "runner/entry.hpp"

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "runner/driver.hpp"
#include "runner/exec/failure.hpp"
#include "runner/platform/interrupt.hpp"
#include "runner/platform/process.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace {

// An interrupted run ends here. The report line being written goes out
// whole, and nothing after it.
[[noreturn]] void end_interrupted_run(int status) {
    stdout_lock().lock();
    std::exit(status);
}

}  // namespace

int run_main(int argc, char** argv, std::span<const CaseDescriptor> registry) {
    // Before anything is opened: a closed standard stream keeps its slot.
    hold_closed_standard_streams();
    set_current_thread_name("main");
    const InterruptHandling interrupts(end_interrupted_run);
    // A closed standard output must end as a failed write with a message,
    // not as a silent death by signal.
    ignore_broken_pipe_signal();
    reset_child_exit_signal();

    auto collected = collect_arguments(argc, argv);
    if (const auto* invalid = std::get_if<InvalidArgument>(&collected)) {
        fatal_error("command-line argument " + std::to_string(invalid->index) +
                    " is not valid Unicode: \"" + invalid->shown + "\"");
    }
    return drive(std::get<std::vector<std::string>>(collected), registry);
}

}  // namespace runner
