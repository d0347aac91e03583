// Many synthetic empty cases through the runner library, to measure what
// the runner itself costs per case. The count comes from BENCH_CASES.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/entry.hpp"

namespace {

runner::CaseResult empty_case() { return std::nullopt; }

std::vector<runner::CaseDescriptor> make_registry(std::size_t count) {
    std::vector<runner::CaseDescriptor> registry;
    registry.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "empty_%07zu", i);
        runner::CaseDescriptor descriptor;
        descriptor.name = name;
        descriptor.source_path = "bench/empty_cases.cpp";
        descriptor.kind = runner::CaseKind::Unit;
        descriptor.function.plain = &empty_case;
        registry.push_back(std::move(descriptor));
    }
    return registry;
}

}  // namespace

int main(int argc, char** argv) {
    const char* count = std::getenv("BENCH_CASES");
    const auto registry = make_registry(count != nullptr ? std::strtoull(count, nullptr, 10) : 10000);
    return runner::run_main(argc, argv, registry);
}
