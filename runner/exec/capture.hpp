// Output capture: the printing facility that cases use writes into the
// current thread's capture target while one is set, else to the real stream.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runner/exec/outcome.hpp"
#include "runner/io_error.hpp"

namespace runner {

// One case's captured bytes, shared with every thread the case starts.
struct CaptureBuffer {
    std::mutex lock;
    std::string bytes;
};
using CaptureTarget = std::shared_ptr<CaptureBuffer>;

CaptureTarget current_capture_target();
// Sets (or, with nullptr, clears) the current thread's capture target and
// answers the previous one.
CaptureTarget set_capture_target(CaptureTarget target);

// A copy of the bytes captured so far.
CapturedOutput take_captured(CaptureBuffer& buffer);

// The printing facility. Standard output and standard error text of a
// capturing thread land in the same buffer, in the order written. Errors
// writing to the real streams are ignored, as for any print.
void print_out(std::string_view text);
void print_err(std::string_view text);

}  // namespace runner
