/*
 * Copies argv in order into owned strings, or stops at the first argument that is not valid UTF-8
 * and returns its index and escaped bytes.
 */
#include "runner/platform/args.hpp"

#include <string_view>

#include "runner/text/escape.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

std::variant<std::vector<std::string>, InvalidArgument> collect_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        // A string_view must not be built from a null pointer.
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (!is_valid_utf8(argument)) {
            return InvalidArgument{static_cast<std::size_t>(i), escape_bytes(argument)};
        }
        arguments.emplace_back(argument);
    }
    return arguments;
}

}  // namespace runner
