#include "runner/platform/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/platform/os_error.hpp"

namespace runner {

// The kernel's random source, or the library's device when the kernel lacks
// the call.
void fill_random_bytes(unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::getrandom(data, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::random_device device;
            for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(device());
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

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

// The names in a folder. The folder is closed again before the caller goes
// deeper, so a removal needs one descriptor at a time however deep the tree.
Expected<std::vector<std::string>> entry_names(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(errno, path);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return os_error(error, path);
    }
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
        if (name != "." && name != "..") names.emplace_back(name);
    }
}

bool gone(int error) { return error == ENOENT; }

}  // namespace

Status remove_tree_once(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return gone(errno) ? Status() : os_error(errno, path);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) == 0 || gone(errno)) return {};
        return os_error(errno, path);
    }
    // A folder its owner took the permissions from (chmod 000) can be
    // neither listed nor emptied until they are back; the tree is the
    // user's own, so the user may give them back.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        (void)::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);

    Status first;
    auto names = entry_names(path);
    if (!names) {
        first = names.error();
    } else {
        // Every entry is tried, so that one that cannot go keeps only itself.
        for (const std::string& name : *names) {
            Status removed = remove_tree_once(join(path, name));
            if (!removed && first) first = std::move(removed);
        }
    }
    if (::rmdir(path.c_str()) == 0 || gone(errno)) return {};
    return first ? Status(os_error(errno, path)) : first;
}

}  // namespace runner
