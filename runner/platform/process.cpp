// The sequence every process start follows, on every platform: the child
// in a group of its own, its two streams read on threads of their own while
// the caller waits for its exit, the readers stopped once the child has
// exited and the grace period is over, the group killed at the time limit.
// Also the registry of running groups that stop_running_processes walks.
#include "runner/platform/process.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <variant>

#include "runner/platform/child_process.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace process_detail {

// A slot of the registry. Slots are only ever added, never freed, so that
// stop_running_processes can walk them at any moment without a lock.
struct GroupRegistration::Slot {
    std::atomic<GroupId> group{0};
    Slot* next = nullptr;  // fixed before the slot is published
};

namespace {

constexpr GroupId free_slot = 0;
// Claimed by a start whose group does not exist yet.
constexpr GroupId starting = ~GroupId{0};

static_assert(std::atomic<GroupId>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the registry is read from signal handlers");

// The registry of running groups: the process-wide list of slots, and
// whether the run has begun to stop. Every access is sequentially
// consistent: a start publishes its slot and then looks at `stopping`,
// while the stopping thread sets `stopping` and then looks at the slots, so
// at least one of the two sees the other.
struct Registry {
    std::atomic<GroupRegistration::Slot*> slots{nullptr};
    std::atomic<bool> stopping{false};
};
Registry registry;

IoError start_refused() {
    return IoError("Interrupted: the run is stopping, so no process is started");
}

}  // namespace

Expected<GroupRegistration> GroupRegistration::claim() {
    if (registry.stopping.load()) return start_refused();
    Slot* claimed = nullptr;
    for (Slot* slot = registry.slots.load(); slot != nullptr && claimed == nullptr;
         slot = slot->next) {
        GroupId expected = free_slot;
        if (slot->group.compare_exchange_strong(expected, starting)) claimed = slot;
    }
    if (claimed == nullptr) {
        // Never freed: see Slot.
        claimed = std::make_unique<Slot>().release();
        claimed->group.store(starting);
        claimed->next = registry.slots.load();
        while (!registry.slots.compare_exchange_weak(claimed->next, claimed)) {
        }
    }
    GroupRegistration registration(claimed);
    if (registry.stopping.load()) return start_refused();
    return registration;
}

GroupRegistration::GroupRegistration(GroupRegistration&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)) {}

GroupRegistration::~GroupRegistration() { (void)withdraw(); }

bool GroupRegistration::publish(GroupId group) noexcept {
    slot_->group.store(group);
    return !registry.stopping.load();
}

bool GroupRegistration::withdraw() noexcept {
    if (slot_ == nullptr) return true;
    std::exchange(slot_, nullptr)->group.store(free_slot);
    return !registry.stopping.load();
}

namespace {

// The bytes of one stream as its reader collects them.
struct StreamBytes {
    enum class Overflow { None, OutOfMemory, OverLimit };
    std::string bytes;
    Overflow overflow = Overflow::None;
};

// Reads the stream to its end, until reading is stopped, or until its
// bytes can no longer be kept. Those are given up at once (the memory may
// be what the rest of the run needs) and the group is killed: the start has
// failed, and a process that floods its output would otherwise run on.
void read_stream(ChildProcess& child, Stream stream, StreamBytes& into, std::size_t limit) {
    std::array<char, 65536> buffer;
    for (;;) {
        const ReadChunk chunk = child.read(stream, buffer);
        switch (chunk.kind) {
            case ReadChunk::Kind::Data:
                if (chunk.size > limit - into.bytes.size()) {
                    into.overflow = StreamBytes::Overflow::OverLimit;
                } else {
                    try {
                        into.bytes.append(buffer.data(), chunk.size);
                        continue;
                    } catch (const std::bad_alloc&) {
                        into.overflow = StreamBytes::Overflow::OutOfMemory;
                    }
                }
                std::string().swap(into.bytes);
                child.kill_group();
                return;
            case ReadChunk::Kind::Failed:
                // A stream that broke part-way cannot be trusted.
                into.bytes.clear();
                return;
            case ReadChunk::Kind::End:
            case ReadChunk::Kind::Stopped:
                return;
        }
    }
}

std::string overflow_message(Stream stream, const StreamBytes& bytes, std::size_t limit) {
    const std::string name = stream == Stream::Output ? "standard output" : "standard error";
    const std::string reason = bytes.overflow == StreamBytes::Overflow::OutOfMemory
                                   ? "out of memory"
                                   : "it is larger than " + std::to_string(limit) + " bytes";
    return "could not keep the " + name + " of the process: " + reason;
}

// The readers that have finished, for the caller to wait on with a deadline.
class FinishedReaders {
public:
    void add_one() {
        // Notified under the lock: the waiter may return and destroy this
        // as soon as it sees the count.
        std::lock_guard guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_until(int count, std::optional<SteadyTime> deadline) {
        std::unique_lock guard(lock_);
        const auto done = [&] { return count_ >= count; };
        if (!deadline) {
            changed_.wait(guard, done);
            return true;
        }
        return changed_.wait_until(guard, *deadline, done);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Each reader has a buffer on its stack and little else.
constexpr std::size_t reader_stack_size = 512 * 1024;

IoError thread_refused(const ThreadStartError& error) {
    return IoError(error.would_block ? "WouldBlock: " + error.message : error.message);
}

// `from + span`, or none when that lies beyond what the clock can count.
std::optional<SteadyTime> later(SteadyTime from, std::chrono::nanoseconds span) {
    if (span >= SteadyTime::max() - from) return std::nullopt;
    return from + std::chrono::duration_cast<SteadyTime::duration>(span);
}

}  // namespace

}  // namespace process_detail

using namespace process_detail;

Expected<ProcessResult> run_process(const ProcessCommand& command) {
    const SteadyTime start = std::chrono::steady_clock::now();
    const std::optional<SteadyTime> deadline =
        command.time_limit ? later(start, *command.time_limit) : std::nullopt;

    auto started = ChildProcess::start(command);
    if (!started) {
        if (!registry.stopping.load()) return started.error();
        ProcessResult refused;
        refused.stopped = true;
        return refused;
    }
    ChildProcess& child = *started;

    constexpr Stream streams[] = {Stream::Output, Stream::Error};
    StreamBytes collected[2];
    FinishedReaders finished;
    Thread readers[2];
    int reading = 0;
    std::optional<IoError> failure;
    for (int i = 0; i < 2 && !failure; ++i) {
        // The runner's own threads: they take over the case's capture, so a
        // failure report from one lands with the case.
        auto reader = Thread::start(
            [&, i] {
                read_stream(child, streams[i], collected[i], command.output_limit);
                finished.add_one();
            },
            {std::nullopt, reader_stack_size});
        if (auto* thread = std::get_if<Thread>(&reader)) {
            readers[i] = std::move(*thread);
            ++reading;
        } else {
            // Without its reader the child would block on a full pipe.
            failure = thread_refused(std::get<ThreadStartError>(reader));
            child.kill_group();
        }
    }

    Thread writer;
    if (!command.standard_input.empty() && !failure) {
        auto started_writer = Thread::start([&] { child.write_input(command.standard_input); },
                                            {std::nullopt, reader_stack_size});
        if (auto* thread = std::get_if<Thread>(&started_writer)) writer = std::move(*thread);
        else {
            failure = thread_refused(std::get<ThreadStartError>(started_writer));
            child.kill_group();
        }
    }

    bool timed_out = false;
    auto exited = child.wait_for_exit(deadline);
    if (exited && *exited == ExitWait::DeadlinePassed) {
        timed_out = true;
        child.kill_group();
        exited = child.wait_for_exit(std::nullopt);
    }
    if (!exited) {
        // Nothing more is learnt from this child. It may be gone already
        // (reaped by the system when SIGCHLD is ignored), so its id may
        // name a stranger now: only the readers are stopped.
        child.stop_reading();
        if (!failure) failure = exited.error();
    }

    // Whatever the child started may still hold its streams. They are read
    // for the grace period at most, or until the time limit if that comes
    // first, which then stops the start like a child that never ended.
    const std::optional<SteadyTime> grace_end = later(std::chrono::steady_clock::now(),
                                                      command.grace_period);
    const bool limit_first = !timed_out && deadline && (!grace_end || *deadline < *grace_end);
    const std::optional<SteadyTime> reading_end = limit_first ? deadline : grace_end;
    if (!finished.wait_until(reading, reading_end)) {
        if (limit_first) {
            timed_out = true;
            child.kill_group();
        }
        child.stop_reading();
    }
    for (Thread& reader : readers) reader.join();
    if (writer.joinable()) {
        child.stop_reading();  // a writer still waiting on a full pipe gives up
        writer.join();
    }

    if (failure) return *failure;
    for (int i = 0; i < 2; ++i) {
        if (collected[i].overflow != StreamBytes::Overflow::None)
            return IoError(overflow_message(streams[i], collected[i], command.output_limit));
    }
    ProcessResult result;
    result.standard_output = std::move(collected[0].bytes);
    result.standard_error = std::move(collected[1].bytes);
    result.timed_out = timed_out;
    if (!timed_out) result.exit_code = child.exit_code();
    // Windows gives a killed process an exit code, so there any end after
    // the shutdown began is taken as its doing.
    result.stopped = registry.stopping.load() &&
                     (!result.exit_code || executable_suffix() == ".exe");
    return result;
}

void stop_running_processes() noexcept {
    registry.stopping.store(true);
    for (GroupRegistration::Slot* slot = registry.slots.load(); slot != nullptr;
         slot = slot->next) {
        GroupId group = slot->group.load();
        // A start between its claim and its publication will kill its group
        // itself, as it sees the run stopping; but the process may end
        // before it gets there, so its publication is awaited (briefly: a
        // start takes moments, and one interrupted on this very thread
        // never publishes).
        for (int waited = 0; group == starting && waited < 2000; ++waited) {
            pause_a_moment();
            group = slot->group.load();
        }
        if (group != free_slot && group != starting) kill_group(group);
    }
}

}  // namespace runner
