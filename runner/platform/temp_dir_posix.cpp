#include "runner/platform/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>

#include "runner/platform/os_error.hpp"

namespace runner {

namespace {

// Fills the buffer from the kernel's random source, falling back to the
// library's device when the kernel lacks the call.
void fill_random(unsigned char* data, std::size_t size) {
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

std::string join(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

}  // namespace

std::string system_temp_directory() {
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

std::string random_name(const std::string& prefix, std::size_t length) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned alphabet_size = sizeof(alphabet) - 1;
    // Bytes at or above the largest multiple of 62 are dropped so that
    // every character is equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet_size;
    std::string name = prefix;
    unsigned char buffer[32];
    while (name.size() < prefix.size() + length) {
        fill_random(buffer, sizeof buffer);
        for (unsigned char byte : buffer) {
            if (byte >= limit) continue;
            name += alphabet[byte % alphabet_size];
            if (name.size() == prefix.size() + length) break;
        }
    }
    return name;
}

void remove_directory_tree(const std::string& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace runner
