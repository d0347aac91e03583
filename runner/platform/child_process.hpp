// What the platform halves of a process start share: the registry of
// running groups that stop_running_processes walks, the bytes a start keeps
// of each stream (with the per-stream cap and the run-wide budget), and the
// platform's own start. Only process.cpp, the platform halves and their
// tests include this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/io_error.hpp"
#include "runner/platform/process.hpp"

namespace runner::process_detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// A group as the platform names it: a process group id on POSIX, a Job
// object handle on Windows.
using GroupId = std::uintptr_t;

// Kills every process of the group. Async-signal-safe on POSIX.
void kill_group(GroupId group) noexcept;

// Kills the processes the groups are named after and everything that
// descends from them, also what left the group, where the platform finds
// that by descent (Linux); nothing elsewhere, where the group holds the
// whole tree. Async-signal-safe on POSIX.
void kill_trees(const GroupId* roots, std::size_t count) noexcept;

// Sleeps for about a millisecond. Async-signal-safe on POSIX.
void pause_a_moment() noexcept;

// Whether the run has begun to stop (stop_running_processes).
bool run_is_stopping() noexcept;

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

    // Whether a running start may own the group: one published it, or
    // some start has not published its group yet.
    static bool may_be_running(GroupId group) noexcept;

private:
    explicit GroupRegistration(Slot* slot) : slot_(slot) {}
    Slot* slot_ = nullptr;
};

enum class Stream { Output, Error };

// The bytes kept of one stream. Each byte kept counts against the run-wide
// budget until the sink is destroyed: starts that flood their output at the
// same time cannot together take the memory the run needs.
class StreamSink {
public:
    explicit StreamSink(std::size_t limit) : limit_(limit) {}
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;
    ~StreamSink();

    // Keeps the bytes, or answers false when they cannot be kept: all the
    // stream's bytes are then given up at once (the memory may be what the
    // rest of the run needs), and the caller kills the group.
    bool append(const char* data, std::size_t size);
    // A read that failed part-way: what was read cannot be trusted.
    void fail_read();

    bool overflowed() const { return overflow_ != Overflow::None; }
    // The error that names the stream and why its bytes were given up.
    IoError overflow_error(Stream stream) const;
    std::string take() { return std::move(bytes_); }

private:
    enum class Overflow { None, OutOfMemory, OverLimit, OverBudget };
    void give_up(Overflow why);
    std::string bytes_;
    std::size_t limit_;
    std::size_t counted_ = 0;  // bytes counted against the budget
    Overflow overflow_ = Overflow::None;
};

// Sets the run-wide budget for captured output and answers the one before.
// The default is the smaller of 2 GiB and half the physical memory; tests
// set a small one.
std::size_t set_output_budget(std::size_t bytes) noexcept;

// The machine's physical memory in bytes, or 0 when unknown.
std::size_t physical_memory() noexcept;

// `from + span`, or none when that lies beyond what the clock can count.
std::optional<SteadyTime> later(SteadyTime from, std::chrono::nanoseconds span);

// Bytes still taken per stream once reading is stopped: what was already
// waiting in the pipe, but not an endless flood.
constexpr int reads_after_stop = 16;

// The platform's start: the whole of run_process but the refusal once the
// run stops, which the registration gives.
Expected<ProcessResult> run_child(const ProcessCommand& command);

}  // namespace runner::process_detail
