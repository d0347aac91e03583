// The static record of one registered case, and its companion types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runner {

struct PanicExpectation {
    enum class Kind { NotExpected, Expected, ExpectedWithMessage };
    Kind kind = Kind::NotExpected;
    std::string text;  // only for ExpectedWithMessage

    static PanicExpectation not_expected() { return {}; }
    static PanicExpectation expected() { return {Kind::Expected, {}}; }
    static PanicExpectation expected_with_message(std::string text) {
        return {Kind::ExpectedWithMessage, std::move(text)};
    }
    bool operator==(const PanicExpectation&) const = default;
};

enum class CaseKind { Unit, Integration, Doc, Unknown };

// What a plain case function answers: nothing for success, or a failure text.
using CaseResult = std::optional<std::string>;

// The timing object a benchmark function receives.
class Bencher {
public:
    template <class F>
    void iter(F&& body) {
        body();
        ++iterations_;
    }
    std::uint64_t iterations() const { return iterations_; }

private:
    std::uint64_t iterations_ = 0;
};

// Either a plain case function or a benchmark function.
struct CaseFunction {
    CaseResult (*plain)() = nullptr;
    void (*bench)(Bencher&) = nullptr;
    // Set when a run that is not benchmarking turns a benchmark into a
    // plain case, which then runs its body once.
    bool benchmark_as_case = false;

    bool is_benchmark() const { return bench != nullptr && !benchmark_as_case; }
    // Calls the function; a benchmark runs its body once.
    CaseResult operator()() const {
        if (bench != nullptr) {
            Bencher b;
            bench(b);
            return std::nullopt;
        }
        return plain != nullptr ? plain() : std::nullopt;
    }
};

struct CaseDescriptor {
    std::string name;
    bool ignore = false;
    std::optional<std::string> ignore_message;
    std::string source_path;
    std::uint32_t start_line = 0;
    std::uint32_t start_col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    PanicExpectation should_panic;
    bool fails_to_compile = false;
    bool build_only = false;
    CaseKind kind = CaseKind::Unknown;
    CaseFunction function;
};

}  // namespace runner
