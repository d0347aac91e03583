// The run: cases on worker threads, events through one handler, a summary.
#pragma once

#include <span>

#include "runner/case.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"

namespace runner {

// Runs the selected cases of the run list. Answers whether every case
// passed, or the first input/output error of the report or the log file.
Expected<bool> run_tests(const RunOptions& options, std::span<const CaseDescriptor> run_list);

// Installed by the entry in run mode with capture on: the wrapped failure
// hook (for failures that cannot be caught) and the thread-start hook.
// Destruction restores the default failure hook.
class CaptureHooks {
public:
    CaptureHooks();
    ~CaptureHooks();
    CaptureHooks(const CaptureHooks&) = delete;
    CaptureHooks& operator=(const CaptureHooks&) = delete;
};

}  // namespace runner
