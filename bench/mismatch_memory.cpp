// The peak memory of a failed standard-output check on a large output: the
// check builds the failure message (both outputs as decimal byte lists) and
// writes the failure report. Prints the message's size and the process's
// peak resident size beside it. Run with standard error sent to /dev/null
// (bench/run does): the report is as large as the message.
//   bench_mismatch_memory [MEBIBYTES]   (default 100)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "runner/exec/failure.hpp"
#include "suite/checks.hpp"

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    std::filesystem::create_directories(golden::golden_dir());
    std::ofstream(golden::golden_dir() / "bench_mismatch.stdout", std::ios::binary) << "";

    golden::ToolResult result;
    result.exit_code = 0;
    // 'x' is 120: three digits and a separator per byte, as most bytes are.
    result.standard_output.assign(mebibytes << 20, 'x');
    std::size_t message = 0;
    try {
        golden::check_stdout(result, "bench_mismatch");
    } catch (const runner::CaseFailure& failure) {
        message = failure.message().size();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024;  // KiB to MiB
    const double output = static_cast<double>(mebibytes);
    const double message_mib = static_cast<double>(message) / (1 << 20);
    std::printf("output %.0f MiB, message %.0f MiB, peak RSS %.0f MiB: %.2fx the message "
                "beside the output\n",
                output, message_mib, peak, (peak - output) / message_mib);
    return message > 0 ? 0 : 1;
}
