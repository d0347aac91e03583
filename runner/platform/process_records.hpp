// What a process start is given and what it answers: the records that
// run_process and the platform halves of a start share.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runner {

struct ProcessCommand {
    // A path (relative ones against the working directory), or, with
    // search_path, a bare program name looked up the platform's usual way
    // (on Windows, in the folders of PATH first).
    std::string program;
    bool search_path = false;
    std::vector<std::string> arguments;  // after the program name
    // Set on top of the inherited environment, replacing same-named ones.
    std::vector<std::pair<std::string, std::string>> environment;
    // How long the start may take in all, from the start to the process's
    // exit and the end of both streams; none waits as long as it takes.
    std::optional<std::chrono::nanoseconds> time_limit;
    // How long the streams are still read once the process has exited:
    // whatever it started may hold them open for as long as it lives.
    std::chrono::nanoseconds grace_period = std::chrono::seconds(1);
    // The most bytes kept of each stream.
    std::size_t output_limit = std::size_t{1} << 30;
    // Written to the child's standard input, which is then closed; empty,
    // it is closed unwritten. A child that never reads it, or closes it
    // early, neither holds nor breaks the start.
    std::string standard_input;
};

// Bytes of captured output that count against the run-wide budget for as
// long as the result holding them lives: a case that still looks at a
// tool's output holds that memory as surely as a start still reading it.
// Moves with its result; given back when destroyed.
class OutputCharge {
public:
    OutputCharge() = default;
    explicit OutputCharge(std::size_t bytes) noexcept : bytes_(bytes) {}
    OutputCharge(OutputCharge&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    OutputCharge& operator=(OutputCharge&& other) noexcept {
        if (this != &other) {
            give_back();
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    OutputCharge(const OutputCharge&) = delete;
    OutputCharge& operator=(const OutputCharge&) = delete;
    ~OutputCharge() { give_back(); }

    std::size_t bytes() const noexcept { return bytes_; }

private:
    // Defined beside the budget (child_process.cpp).
    void give_back() noexcept;
    std::size_t bytes_ = 0;
};

struct ProcessResult {
    // The exit code, or nothing when the process ended without one
    // (killed by a signal, or stopped at the time limit).
    std::optional<int> exit_code;
    std::string standard_output;
    std::string standard_error;
    // The start did not end within its time limit: the process and
    // everything in its group were killed, and the streams hold what was
    // read until then.
    bool timed_out = false;
    // The run's shutdown (stop_running_processes) began before this start
    // ended, and the process did not exit by itself with an exit code.
    bool stopped = false;
    // Both streams' bytes, counted against the run-wide budget until the
    // result is destroyed; a result is moved, never copied.
    OutputCharge output_charge{};
    // How many processes the start left running after its process had
    // ended (what it started in the background, daemons it made): they
    // were stopped before run_process answered.
    std::size_t left_running = 0;
};

}  // namespace runner
