// The platform-neutral half of temporary directories: their random names
// and the retries of their removal.
#include "runner/platform/temp_dir.hpp"

#include <chrono>
#include <thread>

namespace runner {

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
        fill_random_bytes(buffer, sizeof buffer);
        for (unsigned char byte : buffer) {
            if (byte >= limit) continue;
            name += alphabet[byte % alphabet_size];
            if (name.size() == prefix.size() + length) break;
        }
    }
    return name;
}

Status remove_directory_tree(const std::string& path) noexcept {
    // What keeps a tree for a moment (a file still open, descriptors all in
    // use, entries a tool is still writing) is usually over within a tenth
    // of a second; what keeps it longer is left to the caller.
    using std::chrono::milliseconds;
    static constexpr milliseconds pauses[] = {milliseconds(10), milliseconds(30), milliseconds(60)};
    try {
        Status result = remove_tree_once(path);
        for (const milliseconds pause : pauses) {
            if (result) break;
            std::this_thread::sleep_for(pause);
            result = remove_tree_once(path);
        }
        return result;
    } catch (...) {
        // Short of memory for a path: a short text needs none.
        return IoError("out of memory");
    }
}

}  // namespace runner
