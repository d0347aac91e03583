#include "runner/exec/capture.hpp"

#include <utility>

#include "runner/platform/stdio.hpp"

namespace runner {

namespace {

// A plain pointer, so that nothing runs when a thread ends: destructors of
// per-thread objects run at thread exit under the system's loader lock on
// Windows, where they deadlock with the threading runtime and may find the
// compiler's emulated per-thread storage already freed.
thread_local const CaptureTarget* capture_target = nullptr;

CaptureBuffer* current_buffer() { return capture_target ? capture_target->get() : nullptr; }

void print_to(StdStream stream, std::string_view text) {
    if (CaptureBuffer* const target = current_buffer()) {
        std::lock_guard guard(target->lock);
        target->bytes.append(text);
        return;
    }
    std::lock_guard guard(stream == StdStream::Out ? stdout_lock() : stderr_lock());
    (void)write_std(stream, text);
}

}  // namespace

CaptureTarget current_capture_target() { return capture_target ? *capture_target : nullptr; }

const CaptureTarget* set_capture_target(const CaptureTarget* target) {
    return std::exchange(capture_target, target);
}

CapturedOutput take_captured(CaptureBuffer& buffer) {
    std::lock_guard guard(buffer.lock);
    return buffer.bytes;
}

void print_out(std::string_view text) { print_to(StdStream::Out, text); }
void print_err(std::string_view text) { print_to(StdStream::Err, text); }

}  // namespace runner
