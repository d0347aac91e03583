// The POSIX start: the child is made with vfork and execve, and the
// starting thread alone feeds its standard input, drains both streams and
// waits for its exit, in one poll, with no thread and no lock per start.
#include "runner/platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "runner/platform/file_descriptor.hpp"
#include "runner/platform/os_error.hpp"

extern char** environ;

namespace runner {

namespace {

using process_detail::GroupId;
using process_detail::SteadyTime;
using process_detail::Stream;
using process_detail::StreamSink;

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Both ends close-on-exec from the start, so that no other child started
// meanwhile by another thread inherits them, and numbered above the three
// standard streams, so that placing them there in the child always makes a
// fresh, inheritable copy.
Expected<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
    FileDescriptor raw[2] = {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
    for (FileDescriptor& end : raw) {
        if (end.get() > STDERR_FILENO) continue;
        const int lifted = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (lifted < 0) return os_error(errno);
        end = FileDescriptor(lifted);
    }
    return Pipe{std::move(raw[0]), std::move(raw[1])};
}

std::vector<std::string> child_environment(const ProcessCommand& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added, value] : command.environment) replaced = replaced || added == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : command.environment) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The files the child tries to run, in order: the program itself, or with
// the search, the program in each folder of PATH (an empty entry is the
// working directory), as the shell looks for commands.
std::vector<std::string> program_candidates(const ProcessCommand& command) {
    if (!command.search_path || command.program.empty() ||
        command.program.find('/') != std::string::npos)
        return {command.program};
    const char* set = std::getenv("PATH");
    const std::string_view path = set != nullptr ? set : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (std::size_t begin = 0; begin <= path.size();) {
        const std::size_t end = std::min(path.find(':', begin), path.size());
        const std::string_view folder = path.substr(begin, end - begin);
        candidates.push_back(folder.empty() ? command.program
                                            : std::string(folder) + "/" + command.program);
        begin = end + 1;
    }
    return candidates;
}

// Process-wide facts read once, not per start.
struct ProcessFacts {
    // The highest descriptor number there may be, to close one by one where
    // the system cannot close a range.
    int highest_descriptor = 1023;
};

const ProcessFacts& process_facts() {
    static const ProcessFacts facts = [] {
        ProcessFacts made;
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            made.highest_descriptor = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
        // What tools leave behind stays a descendant of this process when
        // its parent ends, so that it can still be found and stopped.
        (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
        return made;
    }();
    return facts;
}

// The signals whose action is not the default, one bit per signal (bit 0
// is signal 1), as the system lists them for this process: those ignored
// and those with a handler. Asking every signal in the child costs a system
// call each, some 60 per start, where this is one small file of /proc.
// Nothing when /proc cannot tell.
std::optional<std::uint64_t> signals_not_default() {
    FileDescriptor file(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!file.open()) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // "SigIgn:\t" and "SigCgt:\t", each followed by the set in hexadecimal,
    // signal 1 in the lowest bit.
    const auto mask = [&text](std::string_view field) -> std::optional<std::uint64_t> {
        const std::size_t at = text.find(field);
        if (at == std::string::npos) return std::nullopt;
        std::uint64_t bits = 0;
        std::size_t digits = 0;
        for (std::size_t i = at + field.size(); i < text.size() && text[i] != '\n'; ++i, ++digits) {
            const char c = text[i];
            const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            // A wider set than 64 signals is not this code's to read.
            if (value < 0 || digits == 16) return std::nullopt;
            bits = bits << 4 | static_cast<std::uint64_t>(value);
        }
        if (digits == 0) return std::nullopt;
        return bits;
    };
    const auto ignored = mask("\nSigIgn:\t");
    const auto caught = mask("\nSigCgt:\t");
    if (!ignored || !caught) return std::nullopt;
    return *ignored | *caught;
}

// Everything the child needs between vfork and execve, made ready by the
// parent: the child makes system calls only, as nothing else is safe in a
// copy of a threaded process that shares its memory.
struct ChildPlan {
    const char* const* candidates;
    std::size_t candidate_count;
    char* const* argv;
    char* const* envp;
    int streams[3];    // placed as descriptors 0, 1 and 2
    int error_report;  // close-on-exec: the errno of a failed start
    pid_t parent;
    // Without a watchdog, the child dies with the thread that started it.
    bool die_with_parent;
    int highest_descriptor;
    // The signals to put back to their default action, when known, read
    // just before the start. Unknown, every signal is asked in the child.
    bool reset_known;
    std::uint64_t reset;
};

[[noreturn]] void fail_in_child(const ChildPlan& plan, int error) noexcept {
    (void)!::write(plan.error_report, &error, sizeof error);
    ::_exit(127);
}

void close_from_in_child(int first, int last, int highest) noexcept {
    if (first > last) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
        return;
    for (int fd = first; fd <= std::min(last, highest); ++fd) (void)::close(fd);
}

[[noreturn]] void become_child(const ChildPlan& plan) noexcept {
    // A group of its own from before its first instruction, so that it can
    // be killed with everything it starts.
    if (::setpgid(0, 0) != 0) fail_in_child(plan, errno);
    // Where no watchdog stops the tree of a runner killed outright, the
    // child at least dies with the thread that started it, which waits for
    // it. A parent that died before this point is seen by its id. With a
    // watchdog it lives on until the watchdog has stopped it and all that
    // descends from it, which its death would hand on beyond reach.
    if (plan.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, errno);
        if (::getppid() != plan.parent) ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        if (::dup2(plan.streams[target], target) < 0) fail_in_child(plan, errno);
    }
    // Descriptors this process holds without close-on-exec are not the
    // child's business: it gets its three streams and nothing else.
    const unsigned highest = ~0u >> 1;
    close_from_in_child(STDERR_FILENO + 1, plan.error_report - 1, plan.highest_descriptor);
    close_from_in_child(plan.error_report + 1, static_cast<int>(highest), plan.highest_descriptor);
    // The default action for every signal and none blocked: an ignored
    // SIGPIPE, say, would otherwise survive the exec. Signals were blocked
    // by the parent before vfork, so no handler of its runs in here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        if (plan.reset_known) {
            if (signal <= 64 && (plan.reset >> (signal - 1) & 1) != 0)
                (void)::sigaction(signal, &default_action, nullptr);
            continue;
        }
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL)
            (void)::sigaction(signal, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As a path search does: a folder without the program, or that cannot
    // be searched, passes to the next; a file found but not runnable is
    // the answer unless a later one runs.
    int last = ENOENT;
    bool denied = false;
    for (std::size_t i = 0; i < plan.candidate_count; ++i) {
        ::execve(plan.candidates[i], plan.argv, plan.envp);
        last = errno;
        if (last == EACCES) {
            denied = true;
        } else if (last != ENOENT && last != ENOTDIR && last != ESTALE && last != ENODEV &&
                   last != ETIMEDOUT) {
            break;
        }
    }
    fail_in_child(plan, denied && last != EACCES && plan.candidate_count > 1 ? EACCES : last);
}

// Kept apart so that nothing of the caller's frame lives across vfork.
[[gnu::noinline]] pid_t vfork_child(const ChildPlan& plan) {
    const pid_t pid = ::vfork();
    if (pid == 0) become_child(plan);
    return pid;
}

// ---- what descends from a process, read from /proc with system calls only

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
    char state;
    // When it started, in clock ticks since the system booted.
    unsigned long long start;
};

// Calls visit(entry) for every process the system lists. Async-signal-safe:
// system calls and buffers on the stack. Answers false when /proc cannot
// be read.
template <typename Visit>
bool for_each_process(Visit visit) noexcept {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            struct Header {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
            };
            Header header;
            __builtin_memcpy(&header, entries + at, sizeof header);
            const char* name = entries + at + offsetof(Header, type) + 1;
            at += header.length;
            pid_t pid = 0;
            bool digits = *name != '\0';
            for (const char* c = name; *c != '\0' && digits; ++c) {
                digits = *c >= '0' && *c <= '9';
                pid = pid * 10 + (*c - '0');
            }
            if (!digits) continue;
            // "/proc/PID/stat": "PID (NAME) STATE PPID ...", the name may
            // hold anything, so the fields are read after its last ')'.
            char path[32] = "/proc/";
            std::size_t length = 6;
            for (const char* c = name; *c != '\0' && length < 20; ++c) path[length++] = *c;
            for (const char* c = "/stat"; *c != '\0'; ++c) path[length++] = *c;
            path[length] = '\0';
            const int stat = ::openat(proc, path + 6, O_RDONLY | O_CLOEXEC);
            if (stat < 0) continue;
            char text[512];
            const ssize_t size = ::read(stat, text, sizeof text - 1);
            ::close(stat);
            if (size <= 0) continue;
            const char* close = nullptr;
            for (ssize_t i = 0; i < size; ++i) {
                if (text[i] == ')') close = text + i;
            }
            if (close == nullptr || close + 4 >= text + size) continue;
            // After the name: the state (field 3), then numbers separated
            // by one space each: the parent (4), the group (5), ... and the
            // start time (22). Only these are read.
            ProcessEntry entry{pid, 0, 0, close[2], 0};
            int field = 4;
            unsigned long long value = 0;
            for (const char* c = close + 4; c <= text + size && field <= 22; ++c) {
                if (c < text + size && *c >= '0' && *c <= '9') {
                    value = value * 10 + static_cast<unsigned long long>(*c - '0');
                    continue;
                }
                if (c < text + size && *c == '-') continue;  // the sign of a field not read
                if (field == 4) entry.parent = static_cast<pid_t>(value);
                if (field == 5) entry.group = static_cast<pid_t>(value);
                if (field == 22) entry.start = value;
                value = 0;
                ++field;
            }
            visit(entry);
        }
    }
    ::close(proc);
    return true;
}

bool alive(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

// Stops each root and everything that descends from it, also what left
// its group, then kills them all. Each one found is stopped first, so that
// none can start another, or end and hand its children on, before the rest
// are found; once a walk finds nothing new, all are killed. System calls
// and a fixed list on the stack only: the run's stop may come from a
// signal handler. Beyond the list's room, what is found is killed at once.
void kill_process_trees(const pid_t* roots, std::size_t count) noexcept {
    // Without a root nothing is found by descent: no walk of /proc, which
    // costs a file per process on the machine, at the end of every run.
    if (count == 0) return;
    pid_t found[2048];
    std::size_t size = 0;
    const auto known = [&](pid_t pid) {
        for (std::size_t i = 0; i < size; ++i) {
            if (found[i] == pid) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < count && size < std::size(found); ++i) {
        found[size++] = roots[i];
        (void)::kill(roots[i], SIGSTOP);
    }
    for (int walk = 0; walk < 100; ++walk) {
        bool grew = false;
        if (!for_each_process([&](const ProcessEntry& entry) {
                if (!alive(entry.state) || !known(entry.parent) || known(entry.pid)) return;
                grew = true;
                if (size < std::size(found)) {
                    found[size++] = entry.pid;
                    (void)::kill(entry.pid, SIGSTOP);
                } else {
                    (void)::kill(entry.pid, SIGKILL);
                }
            }))
            break;
        if (!grew) break;
    }
    for (std::size_t i = 0; i < size; ++i) (void)::kill(found[i], SIGKILL);
}

// The watchdog that stops the recorded starts once this process is gone
// (start_watchdog): its id, and the copy of the registry it reads then, in
// memory shared with it. Set at the first start of a process.
//
// A slot of the copy: the start's group, and a hash of each variable its
// command set ("NAME=VALUE"), which a daemon that left every group still
// carries in its first environment.
struct MirroredSlot {
    pid_t group;
    std::uint32_t variables;
    std::uint64_t hashes[7];
};
constexpr std::size_t mirrored_slots = 1024;

struct WatchdogState {
    // The process the watchdog watches: a copy made by fork has none of
    // its own until its first start.
    std::atomic<pid_t> owner{0};
    std::mutex starting;
    std::atomic<pid_t> pid{0};
    std::atomic<MirroredSlot*> slots{nullptr};
    // The owner's list of the main thread's children, kept open: read
    // again from its start, it is listed afresh, for a fraction of what
    // opening it costs at the end of every start.
    std::atomic<int> children{-1};
};
WatchdogState watchdog_state;

// FNV-1a, 64 bits: one entry of an environment, fed byte by byte.
constexpr std::uint64_t hash_start = 0xcbf29ce484222325ull;
constexpr std::uint64_t hash_byte(std::uint64_t hash, unsigned char byte) {
    return (hash ^ byte) * 0x100000001b3ull;
}

// Opens the list of the main thread's children. Async-signal-safe.
int open_children_list() noexcept {
    char path[48] = "/proc/self/task/";
    std::size_t length = 16;
    char digits[16];
    std::size_t count = 0;
    for (pid_t id = ::getpid(); id > 0 && count < sizeof digits; id /= 10)
        digits[count++] = static_cast<char>('0' + id % 10);
    while (count > 0) path[length++] = digits[--count];
    for (const char* c = "/children"; *c != '\0'; ++c) path[length++] = *c;
    path[length] = '\0';
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

// The children of this process's main thread, where the system puts what
// it adopts as the subreaper, as "/proc/self/task/ID/children" lists them,
// but for the watchdog: up to `room` ids. Async-signal-safe. Answers how
// many were written.
std::size_t adopted_children(pid_t* out, std::size_t room) noexcept {
    char text[4096];
    ssize_t size = 0;
    if (const int kept = watchdog_state.children.load(); kept >= 0 && watchdog_state.owner.load() == ::getpid()) {
        size = ::pread(kept, text, sizeof text - 1, 0);
    } else {
        const int file = open_children_list();
        if (file < 0) return 0;
        size = ::read(file, text, sizeof text - 1);
        ::close(file);
    }
    if (size <= 0) return 0;
    text[size] = '\0';
    const pid_t watchdog = watchdog_state.pid.load();
    std::size_t written = 0;
    for (const char* c = text; *c != '\0' && written < room;) {
        pid_t pid = 0;
        while (*c >= '0' && *c <= '9') pid = pid * 10 + (*c++ - '0');
        while (*c == ' ' || *c == '\n') ++c;
        if (pid <= 0) break;
        if (pid != watchdog) out[written++] = pid;
    }
    return written;
}

// Stops every process that `belongs` picks and everything that descends
// from one, as kill_process_trees does from its roots: each found is
// stopped at once, the walk repeats until it finds nothing new, then all
// are killed. Answers how many were killed. Async-signal-safe.
template <typename Belongs>
std::size_t stop_matching(Belongs belongs, pid_t* found, std::size_t room) noexcept {
    std::size_t size = 0;
    std::size_t beyond = 0;  // killed at once, beyond the list's room
    const auto known = [&](pid_t pid) {
        for (std::size_t i = 0; i < size; ++i) {
            if (found[i] == pid) return true;
        }
        return false;
    };
    for (int walk = 0; walk < 100; ++walk) {
        bool grew = false;
        if (!for_each_process([&](const ProcessEntry& entry) {
                if (!alive(entry.state) || known(entry.pid)) return;
                if (!belongs(entry) && !(known(entry.parent) && belongs.descendant(entry))) return;
                grew = true;
                if (size < room) {
                    found[size++] = entry.pid;
                    (void)::kill(entry.pid, SIGSTOP);
                } else {
                    ++beyond;
                    (void)::kill(entry.pid, SIGKILL);
                }
            }))
            break;
        if (!grew) break;
    }
    for (std::size_t i = 0; i < size; ++i) (void)::kill(found[i], SIGKILL);
    return size + beyond;
}

// The running starts as the watchdog finds them in the copy.
struct RecordedStarts {
    pid_t groups[mirrored_slots];
    const MirroredSlot* slots[mirrored_slots];
    std::size_t count;
};

// Whether the process's first environment holds every variable one of the
// starts set. System calls and the stack only.
bool carries_a_start(pid_t pid, const RecordedStarts& starts) noexcept {
    char path[40] = "/proc/";
    std::size_t length = 6;
    char digits[16];
    std::size_t count = 0;
    for (pid_t id = pid; id > 0 && count < sizeof digits; id /= 10) digits[count++] = static_cast<char>('0' + id % 10);
    while (count > 0) path[length++] = digits[--count];
    for (const char* c = "/environ"; *c != '\0'; ++c) path[length++] = *c;
    path[length] = '\0';
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    // Bit j of seen[i]: the start i's variable j is there.
    std::uint8_t seen[mirrored_slots] = {};
    std::uint64_t hash = hash_start;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file, chunk, sizeof chunk);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got; ++at) {
            if (chunk[at] != '\0') {
                hash = hash_byte(hash, static_cast<unsigned char>(chunk[at]));
                continue;
            }
            for (std::size_t i = 0; i < starts.count; ++i) {
                const MirroredSlot& slot = *starts.slots[i];
                for (std::uint32_t j = 0; j < slot.variables && j < 7; ++j) {
                    if (std::atomic_ref<const std::uint64_t>(slot.hashes[j]).load() == hash)
                        seen[i] = static_cast<std::uint8_t>(seen[i] | 1u << j);
                }
            }
            hash = hash_start;
        }
    }
    ::close(file);
    for (std::size_t i = 0; i < starts.count; ++i) {
        const std::uint32_t variables = std::min<std::uint32_t>(starts.slots[i]->variables, 7);
        if (variables > 0 && seen[i] == (1u << variables) - 1) return true;
    }
    return false;
}

// The whole life of the watchdog, a child forked at the first start: it
// waits for the end of its pipe, which comes when this process is gone
// however it ended, then stops every start still recorded as running:
// its group, what left the group but carries its variables (the tool's
// daemons, which the runner had adopted), and what descends from them.
// Only system calls: it is a copy of a threaded process. What started after
// the runner was gone is no tool's (a group's number may be taken again by
// then).
[[noreturn]] void watch(int pipe_end, const MirroredSlot* slots, long ticks_per_second) noexcept {
    // Nothing of the runner's is held open here, its standard streams
    // included, and the terminal's signals for the runner's group are not
    // for this process.
    if (::syscall(SYS_close_range, 0u, static_cast<unsigned>(pipe_end - 1), 0u) != 0 ||
        ::syscall(SYS_close_range, static_cast<unsigned>(pipe_end + 1), ~0u >> 1, 0u) != 0) {
        for (int fd = 0; fd < 1024; ++fd) {
            if (fd != pipe_end) (void)::close(fd);
        }
    }
    (void)::setpgid(0, 0);
    const auto ticks = static_cast<unsigned long long>(ticks_per_second);
    const auto ticks_now = [ticks] {
        timespec now{};
        (void)::clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<unsigned long long>(now.tv_sec) * ticks +
               static_cast<unsigned long long>(now.tv_nsec) / (1000000000ull / ticks);
    };
    const unsigned long long begun = ticks_now();
    const pid_t runner = ::getppid();
    char byte = 0;
    while (::read(pipe_end, &byte, 1) < 0 && errno == EINTR) {
    }
    const unsigned long long ended = ticks_now();
    // The runner's children go where this process goes, to the runner's own
    // reaper: the daemons of tools are found among them, not elsewhere.
    for (int waited = 0; waited < 1000 && ::getppid() == runner; ++waited) process_detail::pause_a_moment();
    const pid_t reaper = ::getppid();
    // Too large for the stack of the thread the watchdog was forked from.
    struct Memory {
        RecordedStarts starts;
        pid_t found[4096];
    };
    void* mapped = ::mmap(nullptr, sizeof(Memory), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) ::_exit(1);
    Memory& memory = *static_cast<Memory*>(mapped);
    RecordedStarts& starts = memory.starts;
    starts.count = 0;
    for (std::size_t i = 0; i < mirrored_slots; ++i) {
        const pid_t group = std::atomic_ref<const pid_t>(slots[i].group).load();
        if (group <= 0) continue;
        starts.groups[starts.count] = group;
        starts.slots[starts.count++] = &slots[i];
    }
    if (starts.count == 0) ::_exit(0);
    const pid_t self = ::getpid();
    // A process of a start's group, or an orphan that went to the same
    // reaper, started during the run and carries a start's variables.
    struct Recorded {
        const RecordedStarts& starts;
        unsigned long long begun;
        unsigned long long ended;
        pid_t self;
        pid_t reaper;
        bool operator()(const ProcessEntry& entry) const {
            if (entry.start > ended || entry.pid == self) return false;
            for (std::size_t i = 0; i < starts.count; ++i) {
                if (entry.group == starts.groups[i]) return true;
            }
            return entry.parent == reaper && entry.start >= begun && carries_a_start(entry.pid, starts);
        }
        bool descendant(const ProcessEntry& entry) const { return entry.start <= ended; }
    };
    if (stop_matching(Recorded{starts, begun, ended, self, reaper}, memory.found, std::size(memory.found)) == 0) {
        // Without /proc, the groups alone.
        for (std::size_t i = 0; i < starts.count; ++i) (void)::kill(-starts.groups[i], SIGKILL);
    }
    ::_exit(0);
}

// Starts the watchdog, once per process: a runner killed outright
// (SIGKILL) leaves no tool's process behind. Without a shared page, a pipe
// or a fork there is none, and the tools die by their parent-death signal
// alone, as before.
void start_watchdog() noexcept {
    const std::size_t size = mirrored_slots * sizeof(MirroredSlot);
    void* page = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    auto* slots = static_cast<MirroredSlot*>(page);
    // Above the standard streams, which the watchdog closes around it.
    auto ends = make_pipe();
    const long ticks = std::max(::sysconf(_SC_CLK_TCK), 1L);
    const pid_t pid = ends ? ::fork() : -1;
    if (pid == 0) watch(ends->read.get(), slots, ticks);
    if (pid < 0) {
        (void)::munmap(page, size);
        return;
    }
    // The write end stays open for the rest of the process's life, and the
    // page mapped: their end at the process's is the watchdog's signal.
    (void)ends->write.release();
    watchdog_state.pid.store(pid);
    watchdog_state.slots.store(slots);
}

void ensure_watchdog(pid_t self) {
    if (watchdog_state.owner.load() == self) return;
    const std::lock_guard guard(watchdog_state.starting);
    if (watchdog_state.owner.load() == self) return;
    watchdog_state.pid.store(0);
    watchdog_state.slots.store(nullptr);
    // A copy made by fork holds its parent's list, of another process.
    if (const int inherited = watchdog_state.children.exchange(-1); inherited >= 0) ::close(inherited);
    start_watchdog();
    watchdog_state.children.store(open_children_list());
    watchdog_state.owner.store(self);
}

// Copies the variables a start sets into its slot of the watchdog's copy,
// before the start's group is published there.
void mirror_environment(std::size_t slot_index, const ProcessCommand& command) noexcept {
    MirroredSlot* slots = watchdog_state.slots.load();
    if (slots == nullptr || slot_index >= mirrored_slots) return;
    MirroredSlot& slot = slots[slot_index];
    std::uint32_t variables = 0;
    for (const auto& [name, value] : command.environment) {
        if (variables == std::size(slot.hashes)) break;
        std::uint64_t hash = hash_start;
        for (const char c : name) hash = hash_byte(hash, static_cast<unsigned char>(c));
        hash = hash_byte(hash, '=');
        for (const char c : value) hash = hash_byte(hash, static_cast<unsigned char>(c));
        std::atomic_ref<std::uint64_t>(slot.hashes[variables++]).store(hash);
    }
    std::atomic_ref<std::uint32_t>(slot.variables).store(variables);
}

// Reaps what this process adopted as the subreaper of its tools and what
// has ended since: processes tools left behind, once they end. A child of a
// running start is left alone, as its start reaps it.
void reap_adopted() {
    // Most starts leave nothing behind: when no child of this process has
    // ended unreaped, there is nothing to look for in /proc. The look only
    // peeks; a child another start waits for is left to it below.
    siginfo_t ended{};
    if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return;
    char path[64];
    const int length = std::snprintf(path, sizeof path, "/proc/self/task/%d/children", ::getpid());
    if (length <= 0) return;
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[4096];
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0) return;
    text[size] = '\0';
    for (const char* c = text; *c != '\0';) {
        pid_t pid = 0;
        while (*c >= '0' && *c <= '9') pid = pid * 10 + (*c++ - '0');
        while (*c == ' ' || *c == '\n') ++c;
        if (pid <= 0) break;
        if (process_detail::GroupRegistration::may_be_running(static_cast<GroupId>(pid))) continue;
        siginfo_t info{};
        (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    }
}

constexpr std::chrono::milliseconds exit_check_period{5};

// Milliseconds for poll until `until`, rounded up; -1 for the end of time.
int poll_timeout(SteadyTime until, bool check_exit) {
    int timeout = -1;
    if (until != SteadyTime::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
    }
    if (check_exit && (timeout < 0 || timeout > exit_check_period.count()))
        timeout = static_cast<int>(exit_check_period.count());
    return timeout;
}

}  // namespace

namespace process_detail {

void kill_group(GroupId group) noexcept { (void)::kill(-static_cast<pid_t>(group), SIGKILL); }

void pause_a_moment() noexcept {
    const timespec moment{0, 1000000};
    (void)::nanosleep(&moment, nullptr);
}

void kill_trees(const GroupId* roots, std::size_t count) noexcept {
    pid_t pids[1024];
    std::size_t size = 0;
    for (std::size_t i = 0; i < count && size < std::size(pids); ++i) pids[size++] = static_cast<pid_t>(roots[i]);
    // What this process adopted, which no start's tree holds any more; the
    // starts are among them where the main thread started them.
    if (count > 0) size += adopted_children(pids + size, std::size(pids) - size);
    kill_process_trees(pids, size);
}

void note_group(std::size_t slot_index, GroupId group) noexcept {
    MirroredSlot* slots = watchdog_state.slots.load();
    if (slots == nullptr || slot_index >= mirrored_slots) return;
    std::atomic_ref<pid_t>(slots[slot_index].group).store(static_cast<pid_t>(group));
}

std::size_t physical_memory() noexcept {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

namespace {

// A write to the child's standard input that a child gone or done with it
// cannot turn into SIGPIPE for the whole process: the signal is blocked on
// this thread for the write, and the one it raised is taken back.
ssize_t write_without_broken_pipe_signal(int fd, const char* data, std::size_t size) {
    sigset_t broken_pipe;
    sigset_t before;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    (void)::pthread_sigmask(SIG_BLOCK, &broken_pipe, &before);
    const ssize_t put = ::write(fd, data, size);
    const int cause = errno;
    if (put < 0 && cause == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{0, 0};
        while (::sigtimedwait(&broken_pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = cause;
    return put;
}

}  // namespace

// A started child and the parent's ends of its three streams.
struct PlatformChild {
    GroupRegistration registration;
    pid_t pid = -1;
    FileDescriptor exit_event;  // a pidfd, where the system has them
    FileDescriptor input;       // write end, non-blocking; closed when done
    FileDescriptor streams[2];  // read ends of standard output and error
    bool exited = false;
    std::optional<int> exit_code;

    explicit PlatformChild(GroupRegistration claimed) : registration(std::move(claimed)) {}
    PlatformChild(const PlatformChild&) = delete;
    PlatformChild& operator=(const PlatformChild&) = delete;

    // The leader is reaped only now, after the group left the registry: as
    // long as it is not, its id cannot name another process or group, so
    // killing the group can never hit a stranger.
    ~PlatformChild() {
        if (pid <= 0 || !registration.withdraw()) return;
        if (!exited) {
            // Not a child of this process any more (reaped by the system):
            // its id is free for others to take.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
                return;
            process_detail::kill_group(static_cast<GroupId>(pid));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    void kill_group() const { process_detail::kill_group(static_cast<GroupId>(pid)); }

    // The status is read but the child stays unreaped: see the destructor.
    Status note_exit(int flags) {
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) == 0) break;
            if (errno != EINTR) return os_error(errno);
        }
        if (info.si_pid == 0) return {};  // still running
        exited = true;
        if (info.si_code == CLD_EXITED) exit_code = info.si_status;
        input.reset();
        exit_event.reset();
        return {};
    }
};

Expected<StartedChild> start_child(const ProcessCommand& command) {
    const ProcessFacts& facts = process_facts();
    const pid_t self = ::getpid();
    ensure_watchdog(self);
    auto input = make_pipe();
    if (!input) return input.error();
    auto output = make_pipe();
    if (!output) return output.error();
    auto error = make_pipe();
    if (!error) return error.error();
    auto report = make_pipe();
    if (!report) return report.error();
    if (!command.standard_input.empty() &&
        ::fcntl(input->write.get(), F_SETFL, ::fcntl(input->write.get(), F_GETFL) | O_NONBLOCK) != 0)
        return os_error(errno);

    std::vector<std::string> argument_texts;
    argument_texts.push_back(command.program);
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<std::string> environment_texts = child_environment(command);
    std::vector<char*> envp = pointers_to(environment_texts);
    std::vector<std::string> candidate_texts = program_candidates(command);
    std::vector<const char*> candidates;
    for (const std::string& candidate : candidate_texts) candidates.push_back(candidate.c_str());

    auto registration = GroupRegistration::claim();
    if (!registration) return registration.error();
    StartedChild child(std::make_unique<PlatformChild>(std::move(*registration)).release());
    mirror_environment(child->registration.index(), command);

    const std::optional<std::uint64_t> reset = NSIG <= 65 ? signals_not_default() : std::nullopt;
    const ChildPlan plan{candidates.data(),
                         candidates.size(),
                         argv.data(),
                         envp.data(),
                         {input->read.get(), output->write.get(), error->write.get()},
                         report->write.get(),
                         self,
                         watchdog_state.pid.load() == 0,
                         facts.highest_descriptor,
                         reset.has_value(),
                         reset.value_or(0)};
    // No handler of this process may run in the child, which shares its
    // memory until the exec.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = vfork_child(plan);
    const int start_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return os_error(start_error, command.program);

    report->write.reset();
    int failure = 0;
    ssize_t got = 0;
    while ((got = ::read(report->read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == sizeof failure) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return os_error(failure, command.program);
    }
    child->pid = pid;
    // Where the child runs before the parent resumes, this is done already;
    // where not, the group exists before anyone may kill it.
    (void)::setpgid(pid, pid);
    if (!child->registration.publish(static_cast<GroupId>(pid))) child->kill_group();

    // The descriptor refers to this very child even after it has exited,
    // since it is not reaped before the end. Without it the exit is looked
    // for at every wake-up and every few milliseconds.
    const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (exit_fd >= 0) child->exit_event = FileDescriptor(exit_fd);

    // Only the child holds these ends now, so the streams end when the
    // child (and whatever inherited them) is done.
    input->read.reset();
    if (!command.standard_input.empty()) child->input = std::move(input->write);
    child->streams[0] = std::move(output->read);
    child->streams[1] = std::move(error->read);
    return child;
}

void PlatformChildEnd::operator()(PlatformChild* child) const noexcept {
    std::unique_ptr<PlatformChild>(child).reset();
    // What the child left behind and has ended since goes too.
    try {
        reap_adopted();
    } catch (...) {
        // Short of memory: what is left is reaped after a later start.
    }
}

namespace {

// Reads once from a stream that poll found ready.
void read_stream(PlatformChild& child, StartIo& io, Stream which) {
    FileDescriptor& stream = child.streams[which == Stream::Output ? 0 : 1];
    const ssize_t got = ::read(stream.get(), io.buffer(which), StartIo::chunk);
    if (got > 0) {
        if (!io.keep(which, static_cast<std::size_t>(got))) {
            // A process that floods its output would otherwise run on.
            child.kill_group();
            stream.reset();
        }
        return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got < 0) io.read_failed(which);
    stream.reset();
}

constexpr Stream streams[2] = {Stream::Output, Stream::Error};

}  // namespace

Status wait_for_child(PlatformChild& child, StartIo& io, SteadyTime until) {
    pollfd watched[4];
    int count = 0;
    int slot_of[4] = {-1, -1, -1, -1};  // 0, 1: streams, 2: input, 3: exit
    for (int i = 0; i < 2; ++i) {
        if (child.streams[i].open()) {
            slot_of[i] = count;
            watched[count++] = {child.streams[i].get(), POLLIN, 0};
        }
    }
    if (child.input.open()) {
        slot_of[2] = count;
        watched[count++] = {child.input.get(), POLLOUT, 0};
    }
    const bool exit_watched = !child.exited && child.exit_event.open();
    if (exit_watched) {
        slot_of[3] = count;
        watched[count++] = {child.exit_event.get(), POLLIN, 0};
    }
    const int ready =
        ::poll(watched, static_cast<nfds_t>(count), poll_timeout(until, !child.exited && !exit_watched));
    if (ready < 0) {
        if (errno == EINTR) return {};
        const int error = errno;
        child.kill_group();
        return os_error(error);
    }

    if (slot_of[2] >= 0 && watched[slot_of[2]].revents != 0) {
        const ssize_t put = write_without_broken_pipe_signal(child.input.get(), io.input_data(), io.input_size());
        const bool all = put > 0 && io.wrote(static_cast<std::size_t>(put));
        // A child that closed its standard input takes no more, which is
        // its business.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || all) child.input.reset();
    }
    for (int i = 0; i < 2; ++i) {
        if (slot_of[i] >= 0 && watched[slot_of[i]].revents != 0) read_stream(child, io, streams[i]);
    }
    // Without an exit event the exit is looked for at every wake-up. An
    // error means nothing more is learnt from this child. It may be gone
    // already (reaped by the system when SIGCHLD is ignored), so its id may
    // name a stranger now: it is not killed.
    if (!child.exited && (!exit_watched || watched[slot_of[3]].revents != 0))
        return child.note_exit(exit_watched ? 0 : WNOHANG);
    return {};
}

ChildState child_state(const PlatformChild& child) {
    return {child.exited, child.streams[0].open() || child.streams[1].open(), child.exit_code};
}

void stop_child(PlatformChild& child) {
    // What left the group too, which the group's kill would miss.
    if (!child.exited) kill_process_trees(&child.pid, 1);
    child.kill_group();
}

void drain_child(PlatformChild& child, StartIo& io) {
    for (int i = 0; i < 2; ++i) {
        for (int reads = 0; reads < reads_after_stop && child.streams[i].open(); ++reads) {
            pollfd watched{child.streams[i].get(), POLLIN, 0};
            if (::poll(&watched, 1, 0) <= 0) break;
            read_stream(child, io, streams[i]);
        }
    }
}

namespace {

// Whether the process started with every variable the command set, as the
// system keeps its first environment: a daemon that left every group still
// carries its start's home, which no start of another case shares.
bool started_with(pid_t pid, const ProcessCommand& command) {
    if (command.environment.empty()) return false;
    FileDescriptor file(::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.open()) return false;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || text.size() > (std::size_t{1} << 22)) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    text.insert(text.begin(), '\0');
    for (const auto& [name, value] : command.environment) {
        std::string entry;
        entry.push_back('\0');
        entry += name + "=" + value;
        entry.push_back('\0');
        if (text.find(entry) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

std::size_t stop_leftovers(PlatformChild& child, const ProcessCommand& command) {
    if (child.pid <= 0 || !child.exited) return 0;
    // What a tool leaves running descends from its first process, whose
    // children this process adopted when it ended: with no child adopted
    // (an ended one is reaped after the start), nothing is left, and no
    // walk of all processes is made.
    pid_t adopted[1024];
    const std::size_t adopted_count = adopted_children(adopted, std::size(adopted));
    bool any = false;
    for (std::size_t i = 0; i < adopted_count && !any; ++i)
        any = !GroupRegistration::published(static_cast<GroupId>(adopted[i]));
    if (!any) return 0;

    // Which adopted trees are this start's: one that holds a process of
    // its group; never one that holds another start's group; one that left
    // every group (a daemon) when no other start runs, or when it started
    // with this start's environment. Any other may be another start's, and
    // is left to it.
    std::vector<ProcessEntry> table;
    try {
        table.reserve(512);
        if (!for_each_process([&](const ProcessEntry& entry) {
                if (alive(entry.state)) table.push_back(entry);
            }))
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const pid_t own = child.pid;
    const bool alone = child.registration.alone();
    std::vector<pid_t> roots;
    for (std::size_t i = 0; i < adopted_count; ++i) {
        if (GroupRegistration::published(static_cast<GroupId>(adopted[i]))) continue;
        std::vector<pid_t> tree{adopted[i]};
        for (std::size_t grown = 0; grown != tree.size();) {
            grown = tree.size();
            for (const ProcessEntry& entry : table) {
                if (std::find(tree.begin(), tree.end(), entry.parent) != tree.end() &&
                    std::find(tree.begin(), tree.end(), entry.pid) == tree.end())
                    tree.push_back(entry.pid);
            }
        }
        bool ours = false;
        bool theirs = false;
        for (const ProcessEntry& entry : table) {
            if (std::find(tree.begin(), tree.end(), entry.pid) == tree.end()) continue;
            ours = ours || entry.group == own;
            theirs = theirs || (entry.group != own && GroupRegistration::published(static_cast<GroupId>(entry.group)));
        }
        if (ours || (!theirs && (alone || started_with(adopted[i], command)))) roots.push_back(adopted[i]);
    }
    if (roots.empty()) return 0;

    struct Left {
        const std::vector<pid_t>& roots;
        pid_t own;
        bool operator()(const ProcessEntry& entry) const {
            return entry.group == own || std::find(roots.begin(), roots.end(), entry.pid) != roots.end();
        }
        bool descendant(const ProcessEntry&) const { return true; }
    };
    pid_t found[2048];
    const std::size_t stopped = stop_matching(Left{roots, own}, found, std::size(found));
    // Killed is not yet gone: a process ends the system call it is in
    // first, which may write into the home its case is about to remove.
    // Waited for, briefly.
    const std::size_t listed = std::min(stopped, std::size(found));
    for (int waited = 0; waited < 2000; ++waited) {
        bool running = false;
        for (std::size_t i = 0; i < listed && !running; ++i) {
            char path[32];
            std::snprintf(path, sizeof path, "/proc/%d/stat", found[i]);
            FileDescriptor stat(::open(path, O_RDONLY | O_CLOEXEC));
            if (!stat.open()) continue;
            char text[512];
            const ssize_t size = ::read(stat.get(), text, sizeof text - 1);
            if (size <= 0) continue;
            const std::string_view line(text, static_cast<std::size_t>(size));
            const std::size_t close = line.rfind(')');
            running = close != std::string_view::npos && close + 2 < line.size() && alive(line[close + 2]);
        }
        if (!running) break;
        pause_a_moment();
    }
    reap_adopted();
    return stopped;
}

// Signals leave no exit code: a start that has one ended by itself.
bool stopped_by_run(const PlatformChild&, const std::optional<int>& exit_code) { return !exit_code; }

}  // namespace process_detail

}  // namespace runner
