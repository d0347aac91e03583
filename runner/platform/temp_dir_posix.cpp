#include "runner/platform/temp_dir.hpp"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/platform/file.hpp"
#include "runner/platform/file_descriptor.hpp"
#include "runner/platform/os_error.hpp"

namespace runner {

namespace {

std::string join(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

}  // namespace

Expected<std::string> system_temp_directory() {
    const char* value = std::getenv("TMPDIR");
    std::filesystem::path dir = value != nullptr && *value != '\0' ? value : "/tmp";
    if (dir.is_relative()) {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::current_path(error);
        if (!error) dir = base / dir;
    }
    return dir.string();
}

Expected<std::string> create_unique_directory(const std::string& parent,
                                              const std::function<std::string()>& next_name,
                                              std::uint32_t max_tries) {
    for (std::uint32_t attempt = 0; attempt < max_tries; ++attempt) {
        const std::string path = join(parent, next_name());
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return os_error(errno, path);
    }
    return IoError("AlreadyExists: too many temporary files exist, path: " + parent);
}

namespace {

bool gone(int error) { return error == ENOENT; }

// The error a name turned into something else answers when opened as a
// folder without following links: a link, a file, a device.
bool not_a_folder(int error) { return error == ENOTDIR || error == ELOOP; }

bool short_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// The most folder descriptors one removal keeps open. Deeper folders give
// theirs back and are opened again from an open ancestor when the walk
// returns to them, so that no depth runs the process out of descriptors.
constexpr std::size_t kept_descriptors = 16;

// One pass over a tree, holding descriptors of the folders on the way down
// and naming every entry relative to its folder's descriptor. Nothing is
// ever reached through a link, and no whole path is built but for an error
// message: a process that swaps a folder for a link to elsewhere while the
// walk runs cannot redirect it, and no path length can stop it.
class TreeRemoval {
public:
    explicit TreeRemoval(std::string path) : path_(std::move(path)) {}

    Status run() {
        // Trailing slashes name the same folder; the last component is the
        // entry to remove, its parent the one folder reached by its path.
        std::string path = path_;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        top_.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top_.open()) return gone(errno) ? Status() : Status(os_error(errno, path_));

        // Expected to be a folder: one that is not goes as itself.
        remove_entry(top_.get(), name, DT_DIR);
        while (!stack_.empty()) {
            Folder& folder = stack_.back();
            if (!folder.fd.open() && !reopen(stack_.size() - 1)) {
                // The folder went or turned into a link meanwhile: what it
                // held is no longer this walk's to reach.
                stack_.pop_back();
                continue;
            }
            if (folder.next < folder.entries.size()) {
                // A copy: going deeper grows the stack the name lives in.
                const Entry entry = folder.entries[folder.next++];
                remove_entry(folder.fd.get(), entry.name, entry.type);
                continue;
            }
            // Emptied (or as empty as it gets): the folder goes itself.
            const std::string folder_name = std::move(folder.name);
            stack_.pop_back();
            const int parent_fd = stack_.empty() ? top_.get() : parent_descriptor();
            if (parent_fd < 0) continue;
            if (::unlinkat(parent_fd, folder_name.c_str(), AT_REMOVEDIR) == 0 || gone(errno)) continue;
            const int error = errno;
            // Swapped for a link or a file after it was opened: that goes
            // as itself.
            if (error == ENOTDIR && ::unlinkat(parent_fd, folder_name.c_str(), 0) == 0) continue;
            note(os_error(error, path_of(folder_name)));
        }
        return std::move(first_);
    }

private:
    // A name in a folder and its type as the listing gave it (DT_UNKNOWN
    // where the file system does not say).
    struct Entry {
        std::string name;
        unsigned char type;
    };

    struct Folder {
        FileDescriptor fd;
        std::string name;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };

    // The first error counts; the walk goes on, so that an entry that
    // cannot go keeps only itself.
    void note(IoError error) {
        if (first_) first_ = std::move(error);
    }

    // The path of an entry of the deepest folder, for messages only.
    std::string path_of(const std::string& entry) const {
        std::string path = path_;
        for (std::size_t i = 1; i < stack_.size(); ++i) path += "/" + stack_[i].name;
        if (!stack_.empty()) path += "/" + entry;
        return path;
    }

    // The descriptor of the deepest folder, opened again should it have
    // been given back; -1 when it cannot be.
    int parent_descriptor() {
        Folder& parent = stack_.back();
        if (parent.fd.open() || reopen(stack_.size() - 1)) return parent.fd.get();
        return -1;
    }

    // Opens the folder named in dir_fd without following a link. The
    // descriptor of a folder left without permissions (chmod 000) is taken
    // by its place alone, the permissions given back on it, and the folder
    // opened again through it: the tree is the user's own, so the user may
    // give them back, and doing it on the descriptor reaches the very folder
    // opened, not whatever a name points to a moment later.
    FileDescriptor open_folder(int dir_fd, const char* name) {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor fd(::openat(dir_fd, name, flags));
        if (!fd.open() && short_of_descriptors(errno)) {
            give_back_descriptors(dir_fd);
            fd.reset(::openat(dir_fd, name, flags));
        }
        if (!fd.open() && errno == EACCES) {
            FileDescriptor place(::openat(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!place.open()) return FileDescriptor();
            struct stat info {};
            if (::fstat(place.get(), &info) == 0) {
                // A descriptor taken by place alone accepts no fchmod; its
                // entry in /proc names the same object and no other.
                const std::string self = "/proc/self/fd/" + std::to_string(place.get());
                (void)::chmod(self.c_str(), (info.st_mode & 07777) | S_IRWXU);
            }
            fd.reset(::openat(place.get(), ".", flags));
            if (!fd.open()) return FileDescriptor();
        }
        if (!fd.open()) return FileDescriptor();
        // Readable but without write or search, the folder can be listed
        // and not emptied.
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
            (void)::fchmod(fd.get(), (info.st_mode & 07777) | S_IRWXU);
        return fd;
    }

    // The names in the folder, read whole before any goes so that the
    // listing needs no descriptor once the walk goes deeper; read straight
    // from the folder's own descriptor, just opened and so at its start.
    // Answers 0 or the error.
    static int list(int fd, std::vector<Entry>& entries) {
        alignas(8) char buffer[8192];
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errno;
            if (got == 0) return 0;
            for (ssize_t at = 0; at < got;) {
                dirent64 entry;
                const char* record = buffer + at;
                std::memcpy(&entry, record, offsetof(dirent64, d_name));
                const std::string_view name(record + offsetof(dirent64, d_name));
                at += entry.d_reclen;
                if (name != "." && name != "..") entries.push_back({std::string(name), entry.d_type});
            }
        }
    }

    // Removes the entry of the folder dir_fd: a file or link at once, a
    // folder by going down into it. The type the listing gave spares a look
    // at the entry; it may be out of date, and every step below still
    // holds when the entry turned into something else meanwhile.
    void remove_entry(int dir_fd, const std::string& name, unsigned char type) {
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (!gone(errno)) note(os_error(errno, path_of(name)));
                return;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) {
            if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || gone(errno)) return;
            // Made a folder since it was looked at: it is walked as one.
            if (errno != EISDIR && errno != EPERM) {
                note(os_error(errno, path_of(name)));
                return;
            }
        }
        FileDescriptor fd = open_folder(dir_fd, name.c_str());
        if (!fd.open()) {
            const int error = errno;
            if (gone(error)) return;
            // Swapped for a link or a file since it was looked at: that goes
            // as itself, and what a link points to stays.
            if (not_a_folder(error)) {
                if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || gone(errno)) return;
                note(os_error(errno, path_of(name)));
                return;
            }
            note(os_error(error, path_of(name)));
            return;
        }
        Folder folder{std::move(fd), name, {}, 0};
        const int listed = list(folder.fd.get(), folder.entries);
        stack_.push_back(std::move(folder));
        // What could be listed is still removed.
        if (listed != 0) note(os_error(listed, path_of_depth(stack_.size() - 1)));
        limit_descriptors();
    }

    // Keeps at most kept_descriptors folders open: the deepest ones, which
    // the walk needs next.
    void limit_descriptors() {
        std::size_t open = 0;
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (!stack_[i].fd.open()) continue;
            if (++open > kept_descriptors) stack_[i].fd.reset();
        }
    }

    // Short of descriptors: every folder but the one in use gives its back.
    void give_back_descriptors(int in_use) {
        for (Folder& folder : stack_)
            if (folder.fd.get() != in_use) folder.fd.reset();
    }

    // Opens the folder at the given depth again from its nearest open
    // ancestor (or the top), a name at a time and never through a link, so
    // that a folder swapped for a link on the way stops the walk there.
    bool reopen(std::size_t depth) {
        std::size_t from = depth;
        while (from > 0 && !stack_[from - 1].fd.open()) --from;
        int dir_fd = from == 0 ? top_.get() : stack_[from - 1].fd.get();
        for (std::size_t i = from; i <= depth; ++i) {
            FileDescriptor fd(::openat(dir_fd, stack_[i].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.open() && short_of_descriptors(errno)) {
                give_back_descriptors(dir_fd);
                fd.reset(::openat(dir_fd, stack_[i].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!fd.open()) {
                const int error = errno;
                if (!gone(error)) note(os_error(error, path_of_depth(i)));
                return false;
            }
            stack_[i].fd = std::move(fd);
            dir_fd = stack_[i].fd.get();
        }
        limit_descriptors();
        return stack_[depth].fd.open();
    }

    std::string path_of_depth(std::size_t depth) const {
        std::string path = path_;
        for (std::size_t i = 1; i <= depth && i < stack_.size(); ++i) path += "/" + stack_[i].name;
        return path;
    }

    std::string path_;
    FileDescriptor top_;
    std::vector<Folder> stack_;
    Status first_;
};

}  // namespace

Status remove_tree_once(const std::string& path) { return TreeRemoval(path).run(); }

namespace {

// The process's state and start time, in clock ticks since boot: fields 3
// and 22 of /proc/PID/stat, counted after the command name, which is in
// parentheses and may hold spaces and parentheses itself.
std::optional<std::pair<char, std::string>> process_stat(std::uint64_t pid) {
    auto text = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    const std::string& stat = text.value();
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // Field 3 is the first after the name, field 22 the twentieth.
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    return std::pair(fields[0][0], std::string(fields[19]));
}

}  // namespace

std::string process_scope() {
    char target[256];
    const ssize_t length = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    if (length <= 0) return "-";
    std::string scope(target, static_cast<std::size_t>(length));
    std::replace(scope.begin(), scope.end(), ' ', '_');
    return scope;
}

std::string own_process_mark() {
    // Read once (each read takes a file of /proc and a link), and again in
    // a forked copy, which is a process of its own.
    struct Mark {
        pid_t pid;
        std::string text;
    };
    static std::atomic<const Mark*> cached{nullptr};
    const pid_t pid = ::getpid();
    const Mark* mark = cached.load();
    while (mark == nullptr || mark->pid != pid) {
        const auto stat = process_stat(static_cast<std::uint64_t>(pid));
        auto made = std::make_unique<Mark>(
            Mark{pid, std::to_string(pid) + " " + (stat ? stat->second : std::string("?")) + " " + process_scope()});
        // Never freed once published: another thread may be reading it. A
        // thread that lost the race takes the winner's.
        if (cached.compare_exchange_strong(mark, made.get())) mark = made.release();
    }
    return mark->text;
}

std::optional<std::string> process_mark(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    if (const auto stat = process_stat(pid)) {
        // Ended, waiting only for its parent to collect it.
        if (stat->first == 'Z' || stat->first == 'X') return std::nullopt;
        return std::to_string(pid) + " " + stat->second + " " + process_scope();
    }
    // Without /proc the start time is unknown to this process and its
    // owner alike; whether the id is in use is still known.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return std::to_string(pid) + " ? " + process_scope();
    return std::nullopt;
}

void RecordHold::reset() noexcept {
    if (native_ != -1) ::close(static_cast<int>(native_));
    native_ = -1;
}

namespace {

// The file systems that keep no locks say so in these words.
bool keeps_no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

RecordHold hold_of(FileDescriptor fd, bool exclusive) { return RecordHold(fd.release(), exclusive); }

// A lock on the open file itself (flock), not on the process: it holds
// against every other open of the record, this process's own included, and
// goes only when the last descriptor of this open closes, which the kernel
// does when the process ends in whatever pid namespace. The descriptor is
// close-on-exec, so no tool started meanwhile keeps it.
int lock(int fd, int how) {
    for (;;) {
        if (::flock(fd, how) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

Expected<std::optional<RecordHold>> create_held_record(const std::string& path, std::string_view held_text,
                                                       std::string_view plain_text) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.open()) {
        if (errno == EEXIST) return std::optional<RecordHold>();
        return os_error(errno, path);
    }
    // Locked before anything is written: a record with text whose lock is
    // free is one whose run has ended. A run that looks at this empty
    // record this moment holds the lock only while it reads nothing, so the
    // wait is short.
    const int locked = lock(fd.get(), LOCK_EX);
    std::string_view bytes = locked == 0 ? held_text : plain_text;
    if (locked != 0 && !keeps_no_locks(locked)) {
        (void)::unlink(path.c_str());
        return os_error(locked, path);
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            (void)::unlink(path.c_str());
            return os_error(error, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::optional<RecordHold>(hold_of(std::move(fd), locked == 0));
}

std::optional<RecordHold> take_record(const std::string& path) {
    // Never through a link, and never waiting on a FIFO's writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size >= 256)
        return std::nullopt;
    const int locked = lock(fd.get(), LOCK_EX | LOCK_NB);
    if (locked != 0 && !keeps_no_locks(locked)) return std::nullopt;
    // The record may have gone and another taken its name between the open
    // and the lock; the name must still be the file locked. While the lock
    // holds, no run takes that name away.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino)
        return std::nullopt;
    return hold_of(std::move(fd), locked == 0);
}

Expected<std::string> read_record(const RecordHold& hold) {
    const int fd = static_cast<int>(hold.native());
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno, "owner record");
        if (n == 0 || text.size() >= 256) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void remove_held_record(const std::string& path, RecordHold& hold) noexcept {
    (void)::unlink(path.c_str());
    hold.reset();
}

Expected<std::vector<std::string>> directory_names(const std::string& path, std::string_view suffix) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return os_error(errno, path);
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return os_error(errno, path);
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name.ends_with(suffix)) names.emplace_back(name);
    }
}

}  // namespace runner
