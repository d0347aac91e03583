// Uniquely named directories in the system temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "runner/io_error.hpp"

namespace runner {

// The system temporary directory, made absolute against the working
// directory when the system names a relative one. An error when it cannot
// be named (on Windows, a folder name that is not valid Unicode); never the
// working directory in its place.
Expected<std::string> system_temp_directory();

// Creates a new directory readable by its owner only, named by next_name(),
// inside parent. A name that exists already is retried with the next one,
// up to max_tries names in all; then the error is "too many temporary files
// exist" naming parent. Other errors name the path tried. Answers the path
// (on Windows, in the extended-length form \\?\... when the plain one would
// be too long for the system's calls).
Expected<std::string> create_unique_directory(const std::string& parent,
                                              const std::function<std::string()>& next_name,
                                              std::uint32_t max_tries);

// prefix followed by length characters drawn from A-Z, a-z and 0-9 by the
// system's random source.
std::string random_name(const std::string& prefix, std::size_t length);

// Fills the buffer from the system's random source, or from the library's
// random device should the system's fail. The randomness of the names.
void fill_random_bytes(unsigned char* data, std::size_t size);

// Removes the directory and everything below it, links themselves and not
// what they point to. Folders left without permissions are made usable
// first, an entry that cannot go does not keep the rest, and the removal is
// tried a few times before it gives up: a tool may still be closing files
// (Windows holds their names until then) or the process may be short of
// descriptors for a moment. Answers the first error of the last try, or
// success once nothing is left (also when nothing was there).
Status remove_directory_tree(const std::string& path) noexcept;

// The platform half of remove_directory_tree: one pass over the tree.
Status remove_tree_once(const std::string& path);

}  // namespace runner
