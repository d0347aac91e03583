// The parts of a process start that differ by platform, under the one
// sequence in process.cpp that every start follows: start the child in a
// group of its own, read its two streams on reader threads, wait for its
// exit, stop the readers after the grace period, kill the group at the time
// limit. Only process.cpp and the platform halves include this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "runner/io_error.hpp"
#include "runner/platform/process.hpp"

namespace runner::process_detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// A group as the platform names it: a process group id on POSIX, a Job
// object handle on Windows.
using GroupId = std::uintptr_t;

// Kills every process of the group. Async-signal-safe on POSIX.
void kill_group(GroupId group) noexcept;

// Sleeps for about a millisecond. Async-signal-safe on POSIX.
void pause_a_moment() noexcept;

// A slot in the registry of running groups, held from before the start
// until the child is done with, so that stop_running_processes finds every
// group that may still run.
class GroupRegistration {
public:
    struct Slot;  // the registry's own

    // Fails once the run is stopping: no start may begin then.
    static Expected<GroupRegistration> claim();

    GroupRegistration(GroupRegistration&& other) noexcept;
    GroupRegistration& operator=(GroupRegistration&&) = delete;
    GroupRegistration(const GroupRegistration&) = delete;
    GroupRegistration& operator=(const GroupRegistration&) = delete;
    // Withdraws the group, if that has not been done.
    ~GroupRegistration();

    // Makes the started group known. Answers false when the run began to
    // stop meanwhile: the caller then kills the group itself.
    bool publish(GroupId group) noexcept;

    // Takes the group off the registry. Answers whether its handle may be
    // released now; not while the run stops, as the stopping thread may be
    // using it (the process ends soon anyway).
    bool withdraw() noexcept;

private:
    explicit GroupRegistration(Slot* slot) : slot_(slot) {}
    Slot* slot_ = nullptr;
};

enum class Stream { Output, Error };

struct ReadChunk {
    enum class Kind {
        Data,     // `size` bytes were read
        End,      // the stream is at its end
        Failed,   // reading failed: what was read cannot be trusted
        Stopped,  // stop_reading() was called and nothing is left to take
    };
    Kind kind;
    std::size_t size = 0;
};

enum class ExitWait { Exited, DeadlinePassed };

// A started child in a group of its own, with the read ends of its standard
// output and standard error. Destroying it releases the group's handles;
// the caller has waited for the exit by then.
class ChildProcess {
public:
    // Starts the command, its standard input a pipe kept open for
    // write_input when the command has bytes for it, else closed unwritten.
    static Expected<ChildProcess> start(const ProcessCommand& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks until bytes arrive on the stream, it ends, or reading is
    // stopped. One thread per stream. Once stopped, bytes already waiting
    // are still handed out, but only so many: a process that keeps writing
    // cannot hold the reader.
    ReadChunk read(Stream stream, std::span<char> buffer);

    // Writes the bytes to the child's standard input, then closes it; gives
    // up when the child stops reading or reading is stopped. One thread.
    void write_input(std::string_view bytes);

    // Wakes both readers for good. Any thread.
    void stop_reading() noexcept;

    // Waits for the child to exit, or until the deadline, if one is given.
    Expected<ExitWait> wait_for_exit(std::optional<SteadyTime> deadline);

    // After an Exited wait: the exit code, or none for a death by signal.
    std::optional<int> exit_code() const;

    // Kills the child and everything in its group. Any thread.
    void kill_group() noexcept;

private:
    struct Native;
    explicit ChildProcess(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace runner::process_detail
