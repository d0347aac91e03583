#include "runner/entry.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "runner/driver.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/run_state.hpp"
#include "runner/platform/interrupt.hpp"
#include "runner/platform/process.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace {

// Runs `step` on a thread of its own and waits for it for about a second
// at most: a stream that nobody reads (a stalled log reader, a full pipe)
// blocks its writer, and a writer holds the stream's lock meanwhile. A step
// still blocked then goes on alone and ends with the process.
void within_a_moment(std::function<void()> step) {
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    const auto done = std::make_shared<Done>();
    auto helper = Thread::spawn([step = std::move(step), done] {
        step();
        std::lock_guard guard(done->lock);
        done->done = true;
        done->changed.notify_all();
    });
    if (!helper) return;  // no thread, no write: the run still ends
    helper->detach();
    std::unique_lock guard(done->lock);
    done->changed.wait_for(guard, std::chrono::seconds(1), [&] { return done->done; });
}

// An interrupted run ends here, its tools already stopped. The report line
// being written goes out whole, and nothing after it; then one line on
// standard error says how far the run got. Neither waits long on a stream
// that does not move, and the exit-time clean-up (homes, temporary golden
// files) runs either way.
[[noreturn]] void end_interrupted_run(int status) {
    within_a_moment([] { stdout_lock().lock(); });
    try {
        within_a_moment([line = interrupted_line(interrupt_tally())] { (void)write_stderr(line); });
    } catch (...) {
        // Out of memory for the line: the status says enough.
    }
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
