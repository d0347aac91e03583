#include "runner/exec/failure.hpp"

#include <cstdlib>
#include <mutex>

#include "runner/exec/capture.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

SourcePosition SourcePosition::from(const SourceLocation& where) {
    return {where.file_name(), where.line(), where.column()};
}

void write_failure_report(const std::string& message, const SourcePosition& where) {
    std::string report = "\nthread '" + current_thread_name() + "' (" +
                         std::to_string(current_os_thread_id()) + ") panicked at " + where.file +
                         ":" + std::to_string(where.line) + ":" + std::to_string(where.column) +
                         ":\n" + message + "\n";
    print_err(report);
}

void raise_failure(std::string message, SourceLocation where) {
    write_failure_report(message, SourcePosition::from(where));
    throw CaseFailure(std::move(message));
}

void fatal_error(std::string message, SourceLocation where) {
    set_capture_target(nullptr);
    write_failure_report(message, SourcePosition::from(where));
    std::exit(101);
}

}  // namespace runner
