// The line diff on two huge outputs that differ in one line, and on two that
// differ everywhere: wall time and peak memory, printed; judges nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/text/line_diff.hpp"

namespace {

// size bytes of numbered lines, with `tag` in every line when given.
std::string lines_of(std::size_t size, const std::string& tag) {
    std::string text;
    text.reserve(size + 64);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + tag + " of a long output that goes on\n";
    return text;
}

void measure(const char* what, const std::string& before, const std::string& after) {
    const auto start = std::chrono::steady_clock::now();
    const std::string diff = runner::unified_line_diff(before, after, "golden", "output");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%-34s %9.1f ms   diff %7zu bytes   peak memory %6ld MB (inputs %zu MB)\n", what,
                took.count(), diff.size(), usage.ru_maxrss / 1024,
                (before.size() + after.size()) >> 20);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string before = lines_of(megabytes << 20, "");
    std::string after = before;
    after[after.size() / 2] = '#';
    measure("one line differs", before, after);
    measure("every line differs", before, lines_of(megabytes << 20, "x"));
    return 0;
}
