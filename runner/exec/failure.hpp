// Raising a case failure, the failure report it leaves, and fatal errors.
// A case failure is the one thing that travels as an exception: thrown only
// by raise_failure, caught only at the case boundary.
#pragma once

#include <cstdint>
#include <exception>
#include "runner/source_location.hpp"
#include <string>

namespace runner {

struct SourcePosition {
    std::string file;  // relative to the project root, as recorded at build time
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    static SourcePosition from(const SourceLocation& where);
};

class CaseFailure : public std::exception {
public:
    explicit CaseFailure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Writes the failure report (to the current capture target, else standard
// error) and throws CaseFailure with the message.
[[noreturn]] void raise_failure(std::string message,
                                SourceLocation where = SourceLocation::current());

// Writes the failure report for a failure raised at the given position.
void write_failure_report(const std::string& message, const SourcePosition& where);

// Stops the program: a failure report of the current thread on standard
// error, then exit status 101.
[[noreturn]] void fatal_error(std::string message,
                              SourceLocation where = SourceLocation::current());

}  // namespace runner
