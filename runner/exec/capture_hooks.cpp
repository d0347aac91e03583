// The hooks of a capturing run: helper threads take over their creator's
// capture target, and a failure that cannot be caught (an exception that
// escapes a thread or a noexcept function, std::terminate) shows the
// failing thread's captured output before its report.
#include "runner/exec/capture_hooks.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "runner/exec/capture.hpp"
#include "runner/exec/failure.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

namespace {

std::function<void()> inherit_capture_target() {
    CaptureTarget target = current_capture_target();
    if (!target) return {};
    // The new thread's start function owns this copy until the thread ends.
    return [target = std::move(target)] { set_capture_target(&target); };
}

[[noreturn]] void report_uncaught_failure() {
    // Both locks stay taken until the process ends, so nothing another
    // thread prints comes between the output and the report.
    stderr_lock().lock();
    stdout_lock().lock();
    if (const CaptureTarget* target = set_capture_target(nullptr); target && *target)
        (void)write_std(StdStream::Out, take_captured(**target));

    std::string message = "the program was terminated";
    SourcePosition where{"<unknown>", 0, 0};
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const CaseFailure& failure) {
            message = failure.message();
            where = failure.where();
        } catch (...) {
            message = describe_current_exception();
        }
    }
    write_failure_report_to_locked_stderr(message, where);
    std::abort();
}

}  // namespace

CaptureHooks::CaptureHooks() : previous_(std::set_terminate(report_uncaught_failure)) {
    set_thread_start_hook(inherit_capture_target);
}

CaptureHooks::~CaptureHooks() {
    set_thread_start_hook(nullptr);
    std::set_terminate(previous_);
}

}  // namespace runner
