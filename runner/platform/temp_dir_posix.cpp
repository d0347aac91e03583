#include "runner/platform/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>

#include "runner/platform/os_error.hpp"
#include "runner/platform/random_bytes.hpp"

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

void remove_directory_tree(const std::string& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace runner
