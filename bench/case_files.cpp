// The start-up cost of case files: reading a folder of them and registering
// them, as the program does before it parses its command line.
// Usage: case_files FOLDER RUNS; prints the median in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "suite/file_cases.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: case_files FOLDER RUNS\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> times;
    std::size_t registered = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        registered = golden::register_file_cases(golden::read_case_folder(argv[1])).size();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                  start)
                            .count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %zu\n", times[times.size() / 2], registered);
    return 0;
}
