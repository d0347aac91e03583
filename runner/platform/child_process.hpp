// What the platform halves of a process start share: the registry of
// running groups that stop_running_processes walks, the bytes a start keeps
// of each stream (with the per-stream cap and the run-wide budget), the
// wait of a start with its time limit and grace period, and the platform's
// own part of it, defined in child_process.cpp and its halves. Only
// process.cpp, child_process's sources and the tests include this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/io_error.hpp"
#include "runner/platform/process_records.hpp"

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

// Mirrors a slot of the registry (its group, or 0 once free) where the
// platform keeps a copy that outlives a runner killed outright; slots past
// the copy's room are not mirrored. Nothing where the platform needs none.
void note_group(std::size_t slot_index, GroupId group) noexcept;

// Whether the run has begun to stop (stop_running_processes).
bool run_is_stopping() noexcept;

// The whole of stop_running_processes: marks the run as stopping, then
// kills every registered group and what descends from them.
// Async-signal-safe on POSIX.
void stop_registered_groups() noexcept;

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
    // Whether a start has published the group and not withdrawn it.
    static bool published(GroupId group) noexcept;
    // Whether no other start holds a slot (running or about to start).
    bool alone() const noexcept;
    // The slot's place among all slots, as note_group takes it.
    std::size_t index() const noexcept;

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
    // The bytes kept, as one string of their exact size: the pieces are
    // joined one by one, each freed once copied.
    std::string take();
    // The bytes counted against the budget, which the caller now holds
    // (in the result's OutputCharge) instead of the sink.
    std::size_t hand_over_count() noexcept { return std::exchange(counted_, 0); }

    // A stream's bytes are kept in pieces of this size past the first:
    // a string that doubles its room copies all it holds into twice the
    // space, so a flood would briefly take twice what the budget counts.
    static constexpr std::size_t piece = std::size_t{1} << 20;

private:
    enum class Overflow { None, OutOfMemory, OverLimit, OverBudget };
    void give_up(Overflow why);
    void keep(const char* data, std::size_t size);
    std::string bytes_;                // the first piece, grown as a string grows
    std::vector<std::string> pieces_;  // the rest, each with room for one piece
    std::size_t size_ = 0;             // bytes kept in all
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

// What one start moves through its pipes, whatever the platform: the
// bytes of standard input still to be written, a buffer per stream for its
// reads, and the bytes kept of each stream.
class StartIo {
public:
    // The most bytes one transfer moves.
    static constexpr std::size_t chunk = 65536;

    explicit StartIo(const ProcessCommand& command);

    // The next bytes for standard input: at most a chunk, from where the
    // writes have got to.
    const char* input_data() const { return input_.data() + written_; }
    std::size_t input_size() const;
    // Counts bytes written; answers whether the input is all written.
    bool wrote(std::size_t size);

    // Where a read of the stream puts its bytes, a chunk's room.
    char* buffer(Stream stream) { return buffers_.get() + index(stream) * chunk; }
    // Keeps the bytes a read put in the stream's buffer, or answers false
    // when they cannot be kept: the caller then closes the stream and kills
    // the group, as the start has failed.
    bool keep(Stream stream, std::size_t size);
    // A read that failed: what the stream brought cannot be trusted.
    void read_failed(Stream stream) { sinks_[index(stream)].fail_read(); }

    // The error of the stream whose bytes were given up, if one was.
    std::optional<IoError> overflow_error() const;
    std::string take(Stream stream) { return sinks_[index(stream)].take(); }
    // Both streams' budget count, for the result that takes their bytes.
    OutputCharge hand_over_charge() noexcept {
        return OutputCharge(sinks_[0].hand_over_count() + sinks_[1].hand_over_count());
    }

private:
    static std::size_t index(Stream stream) { return stream == Stream::Output ? 0 : 1; }
    const std::string& input_;
    std::size_t written_ = 0;
    StreamSink sinks_[2];
    std::unique_ptr<char[]> buffers_;
};

// ---- the platform's part of a start, which each half defines

// A started child and the parent's ends of its streams.
struct PlatformChild;
struct PlatformChildEnd {
    // Reaps what there is to reap and closes what is left open.
    void operator()(PlatformChild* child) const noexcept;
};
using StartedChild = std::unique_ptr<PlatformChild, PlatformChildEnd>;

// Starts the command with its streams piped, in a group of its own that is
// registered for stop_running_processes.
Expected<StartedChild> start_child(const ProcessCommand& command);

// Feeds standard input, reads both streams and notes the exit, in one wait
// that ends when something happened or once `until` has passed
// (SteadyTime::max(): never). An error means nothing more can be learnt of
// the child; the group has been killed where that is safe.
Status wait_for_child(PlatformChild& child, StartIo& io, SteadyTime until);

struct ChildState {
    bool exited = false;
    bool reading = false;  // a stream is still open
    std::optional<int> exit_code;
};
ChildState child_state(const PlatformChild& child);

// Kills the group and, where the platform finds it by descent, what left
// it: the time limit has passed.
void stop_child(PlatformChild& child);
// Takes what is already waiting in the streams still open, which something
// the child left behind holds: at most reads_after_stop reads each.
void drain_child(PlatformChild& child, StartIo& io);
// Stops what the start left running once its process has ended (the
// process itself excepted) and answers how many processes that was; none
// when it left nothing, which costs no walk of all processes.
std::size_t stop_leftovers(PlatformChild& child, const ProcessCommand& command);
// Whether a start that ended while the run stops was ended by the stop,
// given the exit code it came back with.
bool stopped_by_run(const PlatformChild& child, const std::optional<int>& exit_code);

// The whole of run_process but the refusal once the run stops, which the
// registration gives: the platform's start and wait, with the time limit,
// the grace period and the streams' caps kept here alike for all.
Expected<ProcessResult> run_child(const ProcessCommand& command);

}  // namespace runner::process_detail
