// A small program with a registry of its own, so the runner's entry can be
// checked whole without the golden suite.
#include <array>

#include "runner/entry.hpp"
#include "runner/exec/capture.hpp"
#include "runner/exec/failure.hpp"

namespace {

runner::CaseResult passes() {
    runner::print_out("a passing case prints this\n");
    return std::nullopt;
}

runner::CaseResult fails() { runner::raise_failure("this case fails on purpose"); }

runner::CaseDescriptor probe_case(const char* name, runner::CaseResult (*body)()) {
    runner::CaseDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = "tests\\front\\probe_main.cpp";
    descriptor.kind = runner::CaseKind::Integration;
    descriptor.function.plain = body;
    return descriptor;
}

}  // namespace

int main(int argc, char** argv) {
    // In byte-wise name order, as every registry is.
    const std::array registry = {
        probe_case("alpha", &passes),
        probe_case("beta_fails", &fails),
        probe_case("beta_ok", &passes),
        probe_case("gamma", &passes),
    };
    return runner::run_main(argc, argv, registry);
}
