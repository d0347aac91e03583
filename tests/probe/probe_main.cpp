// The probe: a program built on the runner with seven synthetic cases of
// its own, which the runner's whole-program tests drive (tests/whole/,
// tests/probe/). It knows nothing of the golden suite, so those tests say
// nothing of it either.
//
// Every case writes one line of its own to standard error (captured unless
// --no-capture), then checks a value, and passes. What a test needs beyond
// that it asks for through the environment, by case name (lists separated
// by commas):
//   PROBE_FAIL  these cases see a wrong value, so their check fails (the
//               value charlie sees holds controls, markup and a byte that
//               is not UTF-8);
//   PROBE_SLOW  these cases sleep 1.3 s first;
//   PROBE_WAIT  these cases first wait until the file PROBE_GATE exists.
//
// Failure reports show this file's positions: the tests find the check of
// each case by its text, so lines may move, but keep one check per line.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "runner/entry.hpp"
#include "runner/suite_api.hpp"

// Named namespaces, not anonymous ones: a failure's backtrace can name only
// the functions the program exports, and the check and the case body are
// the frames a reader looks for there.
namespace probe {

bool listed(const char* variable, std::string_view name) {
    const std::optional<std::string> value = runner::env_var(variable);
    std::string_view rest = value ? std::string_view(*value) : std::string_view();
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// What a case sees: "ready", unless the environment makes it fail. Prints
// the case's own line, and waits or sleeps first where asked to.
std::string prepare(std::string_view name, std::string_view wrong) {
    runner::print_err(std::string(name) + " writes a line of its own\n");
    if (listed("PROBE_WAIT", name)) {
        const std::optional<std::string> gate = runner::env_var("PROBE_GATE");
        // A test's gate, opened by the test script: looking a hundred times
        // a second costs nothing beside what the test waits for.
        while (gate && !exists(*gate))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listed("PROBE_SLOW", name)) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    return listed("PROBE_FAIL", name) ? std::string(wrong) : "ready";
}

// The one check: the case's failure at the caller's line when the value is
// not "ready". Kept out of line, so that a backtrace starts here.
[[gnu::noinline]] void check_ready(const std::string& seen, std::string_view name,
                                   runner::SourceLocation where = runner::SourceLocation::current()) {
    if (seen != "ready")
        runner::raise_failure(std::string(name) + " should be ready, got: " + seen, where);
}

}  // namespace probe

namespace probe_cases {

using probe::check_ready;
using probe::prepare;
using runner::CaseResult;

constexpr std::string_view not_ready = "not ready";
// Colour codes, quotes, a backslash, a CDATA end, controls, a NUL and a
// byte that is not UTF-8: every report format must still hold together.
constexpr char hostile_bytes[] = "\x1b[31mred\x1b[0m \"q\" \\ ]]> <? a\tb\rc\0d\x7f" "e\xff" "f";
constexpr std::string_view hostile{hostile_bytes, sizeof hostile_bytes - 1};

CaseResult alpha() {
    check_ready(prepare("alpha", not_ready), "alpha");
    return std::nullopt;
}

CaseResult bravo() {
    check_ready(prepare("bravo", not_ready), "bravo");
    return std::nullopt;
}

CaseResult charlie() {
    check_ready(prepare("charlie", hostile), "charlie");
    return std::nullopt;
}

CaseResult delta() {
    check_ready(prepare("delta", not_ready), "delta");
    return std::nullopt;
}

CaseResult echo() {
    check_ready(prepare("echo", not_ready), "echo");
    return std::nullopt;
}

CaseResult foxtrot() {
    check_ready(prepare("foxtrot", not_ready), "foxtrot");
    return std::nullopt;
}

CaseResult golf() {
    check_ready(prepare("golf", not_ready), "golf");
    return std::nullopt;
}

}  // namespace probe_cases

namespace {

runner::CaseDescriptor probe_case(const char* name, std::uint32_t line, runner::CaseResult (*body)()) {
    runner::CaseDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = "tests\\probe\\probe_main.cpp";
    descriptor.start_line = line;
    descriptor.start_col = 12;
    descriptor.end_line = line;
    descriptor.end_col = 12 + static_cast<std::uint32_t>(descriptor.name.size());
    descriptor.kind = runner::CaseKind::Integration;
    descriptor.function.plain = body;
    return descriptor;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace probe_cases;
    // In byte-wise name order, as every registry is; the lines are those
    // of the case functions above, as a listing shows them.
    const std::array registry = {
        probe_case("alpha", 88, &alpha),      probe_case("bravo", 93, &bravo),
        probe_case("charlie", 98, &charlie),  probe_case("delta", 103, &delta),
        probe_case("echo", 108, &echo),       probe_case("foxtrot", 113, &foxtrot),
        probe_case("golf", 118, &golf),
    };
    return runner::run_main(argc, argv, registry);
}
