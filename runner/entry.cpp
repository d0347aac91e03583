#include "runner/entry.hpp"

#include <algorithm>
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

std::string source_of(const CaseDescriptor& entry) {
    return entry.source_path + ":" + std::to_string(entry.start_line);
}

}  // namespace

std::optional<std::string> duplicate_name_message(std::span<const CaseDescriptor> registry) {
    std::vector<const CaseDescriptor*> by_name;
    for (const CaseDescriptor& entry : registry) by_name.push_back(&entry);
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    for (std::size_t i = 1; i < by_name.size(); ++i) {
        if (by_name[i]->name == by_name[i - 1]->name)
            return "two cases are named " + by_name[i]->name + ": " + source_of(*by_name[i - 1]) +
                   " and " + source_of(*by_name[i]);
    }
    return std::nullopt;
}

int run_main(int argc, char** argv, std::span<const CaseDescriptor> registry,
             std::optional<Partition> partition) {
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
    // Which of the two would run is anyone's guess: neither does.
    if (const auto duplicate = duplicate_name_message(registry)) {
        (void)write_stderr("error: " + *duplicate + "\n");
        return exit_failure;
    }
    return drive(std::get<std::vector<std::string>>(collected), registry, partition);
}

}  // namespace runner
