#include "runner/exec/capture.hpp"

#include <utility>

#include "runner/platform/stdio.hpp"

namespace runner {

namespace {

thread_local CaptureTarget capture_target;

void print_to(StdStream stream, std::string_view text) {
    if (const CaptureTarget& target = capture_target) {
        std::lock_guard guard(target->lock);
        target->bytes.append(text);
        return;
    }
    std::lock_guard guard(stream == StdStream::Out ? stdout_lock() : stderr_lock());
    (void)write_std(stream, text);
}

}  // namespace

CaptureTarget current_capture_target() { return capture_target; }

CaptureTarget set_capture_target(CaptureTarget target) {
    return std::exchange(capture_target, std::move(target));
}

CapturedOutput take_captured(CaptureBuffer& buffer) {
    std::lock_guard guard(buffer.lock);
    return buffer.bytes;
}

void print_out(std::string_view text) { print_to(StdStream::Out, text); }
void print_err(std::string_view text) { print_to(StdStream::Err, text); }

}  // namespace runner
