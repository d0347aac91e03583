#include "suite/case_file_folder.hpp"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace golden {

namespace {

DIR* listing_of(std::intptr_t handle) { return reinterpret_cast<DIR*>(handle); }

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

// Room for a case file of any usual size in one read.
constexpr std::size_t first_room = 64 * 1024;

}  // namespace

// opendir opens its descriptor close-on-exec.
CaseFolder::CaseFolder(const std::filesystem::path& path) : path_(path) {
    handle_ = reinterpret_cast<std::intptr_t>(::opendir(path_.c_str()));
}

CaseFolder::~CaseFolder() {
    if (listing_of(handle_) != nullptr) ::closedir(listing_of(handle_));
}

std::vector<ListedCaseFile> CaseFolder::list() {
    std::vector<ListedCaseFile> files;
    if (listing_of(handle_) == nullptr) return files;
    // The type comes with the name on most file systems; where it does not
    // (and for a symbolic link) the general reader finds it out.
    while (const dirent* entry = ::readdir(listing_of(handle_))) {
        const std::string_view name = entry->d_name;
        // A name that is only ".toml" is a hidden file with no extension.
        if (name.size() > 5 && name.ends_with(".toml"))
            files.push_back({std::string(name), entry->d_type == DT_REG});
    }
    return files;
}

std::optional<std::string_view> CaseFolder::read(const ListedCaseFile& listed,
                                                 std::string& buffer) const {
    if (listing_of(handle_) == nullptr) return std::nullopt;
    // Without waiting, should the file have become a FIFO since the listing,
    // and without following a link that took its place: whatever the name
    // is now, only a regular file within the size a case file may have is
    // read here, and the general reader says what else it found.
    int fd;
    do {
        fd = ::openat(::dirfd(listing_of(handle_)), listed.name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    const ReadOnlyFile file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > max_case_file_size)
        return std::nullopt;
    if (buffer.size() < first_room) buffer.resize(first_room);
    std::size_t used = 0;
    for (;;) {
        const std::size_t want = buffer.size() - used;
        const ssize_t n = ::read(file.get(), buffer.data() + used, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        used += static_cast<std::size_t>(n);
        // A read of a regular file that answers less than was asked for has
        // reached its end: one read for a small file, no second one to see
        // the end.
        if (static_cast<std::size_t>(n) < want) return std::string_view(buffer.data(), used);
        // Grown past the most a case file may hold since it was measured.
        if (used > max_case_file_size) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace golden
