// Raising a case failure, the failure report it leaves, and fatal errors.
// A case failure is the one thing that travels as an exception: thrown only
// by raise_failure, caught only at the case boundary.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace runner {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// A compiler older than its standard library's source_location (clang 14
// with libstdc++ 12): the same interface from the compiler's builtins, which
// also report the caller's position when used as default arguments.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif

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
