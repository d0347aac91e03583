// Raising a case failure, the failure report it leaves, and fatal errors.
// A case failure is the one thing that travels as an exception: thrown only
// by raise_failure, caught only at the case boundary.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "runner/fatal_message.hpp"
#include "runner/source_location.hpp"

namespace runner {

class CaseFailure : public std::exception {
public:
    explicit CaseFailure(std::string message, SourcePosition where = {})
        : message_(std::move(message)), where_(std::move(where)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    // Where the failure was raised.
    const SourcePosition& where() const { return where_; }

private:
    std::string message_;
    SourcePosition where_;
};

// Writes the failure report (to the current capture target, else standard
// error) and throws CaseFailure with the message.
[[noreturn]] void raise_failure(std::string message,
                                SourceLocation where = SourceLocation::current());

// Writes the failure report for a failure raised at the given position:
// the report, then the backtrace or the one-time note that TEST_BACKTRACE
// asks for. Reports never interleave, whatever thread writes them.
void write_failure_report(const std::string& message, const SourcePosition& where);

// The same on standard error, for a caller that already holds the standard
// error lock (the hook for failures that cannot be caught).
void write_failure_report_to_locked_stderr(const std::string& message, const SourcePosition& where);

// Stops the program: a failure report of the current thread on standard
// error, then exit status 101. Only the driver and the entry call these;
// every layer below answers a FatalMessage instead.
[[noreturn]] void fatal_error(std::string message,
                              SourceLocation where = SourceLocation::current());
// The same for a condition found below the driver, reported at the place
// where it was found.
[[noreturn]] void fatal_error(const FatalMessage& fatal);

// The text a failure report shows for an exception in flight that is not a
// CaseFailure (a non-text payload), and the identifier of its type. Call
// only while handling an exception.
std::string describe_current_exception();
std::string current_exception_type_name();

}  // namespace runner
