// Tests only: descriptors of synthetic cases, for the tests of selection and
// listing, which look at names and kinds and never run a case.
#pragma once

#include <optional>
#include <string>

#include "runner/case.hpp"

namespace runner::testing {

inline CaseResult passes() { return std::nullopt; }
inline void measures(Bencher& b) {
    b.iter([] {});
}

inline CaseDescriptor plain(std::string name) {
    CaseDescriptor d;
    d.name = std::move(name);
    d.kind = CaseKind::Integration;
    d.function.plain = &passes;
    return d;
}

inline CaseDescriptor benchmark(std::string name) {
    CaseDescriptor d = plain(std::move(name));
    d.function = {};
    d.function.bench = &measures;
    return d;
}

}  // namespace runner::testing
