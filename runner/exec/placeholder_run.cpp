// Placeholder until the run loop lands: runs cases one by one on the
// calling thread, with no report.
#include "runner/exec/run_loop.hpp"

#include "runner/exec/failure.hpp"

namespace runner {

Expected<bool> run_tests(const RunOptions&, std::span<const CaseDescriptor> run_list) {
    bool all_passed = true;
    for (const CaseDescriptor& descriptor : run_list) {
        try {
            all_passed = !descriptor.function().has_value() && all_passed;
        } catch (const CaseFailure&) {
            all_passed = false;
        }
    }
    return all_passed;
}

CaptureHooks::CaptureHooks() = default;
CaptureHooks::~CaptureHooks() = default;

}  // namespace runner
