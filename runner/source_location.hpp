// The position of a check in the source, taken at the call site. The same
// shape as std::source_location, which clang 14 cannot build against
// libstdc++ 12; clang gets it from its call-site builtins instead.
#pragma once

#include <cstdint>
#include <string>

#if defined(__clang__)
#define RUNNER_CALL_SITE_BUILTINS 1
#else
#include <source_location>
#endif

namespace runner {

class SourceLocation {
public:
#if RUNNER_CALL_SITE_BUILTINS
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) {
        return SourceLocation(file, line, column);
    }
#else
    static constexpr SourceLocation current(
        std::source_location where = std::source_location::current()) {
        return SourceLocation(where.file_name(), where.line(), where.column());
    }
#endif

    // A position named at run time, such as a line of a data file; the text
    // must outlive every use of the location.
    static constexpr SourceLocation at(const char* file, std::uint_least32_t line,
                                       std::uint_least32_t column) {
        return SourceLocation(file, line, column);
    }

    constexpr SourceLocation() = default;
    constexpr const char* file_name() const { return file_; }
    constexpr std::uint_least32_t line() const { return line_; }
    constexpr std::uint_least32_t column() const { return column_; }

private:
    constexpr SourceLocation(const char* file, std::uint_least32_t line, std::uint_least32_t column)
        : file_(file), line_(line), column_(column) {}

    const char* file_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};

// A source position held by value: what a failure report shows, whether it
// came from a call site or was named at run time.
struct SourcePosition {
    std::string file;  // relative to the project root, as recorded at build time
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    static SourcePosition from(const SourceLocation& where) {
        return {where.file_name(), where.line(), where.column()};
    }
};

}  // namespace runner
